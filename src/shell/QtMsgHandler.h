// The window's message handler: information, warning and error boxes with an OK button and the Yes/No
// question as modal QMessageBox dialogs.
//
// While the program runs unattended the handler never blocks: the message goes to the log and, when a
// status sink is set, to the status list; OK boxes answer mrOk and questions mrNo.
// Main thread only.
#pragma once

#include "catalog/SampleTypes.h"
#include "support/Dialogs.h"

class TQtMsgHandler {
public:
    int operator()(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx) const;

    // Process-wide switch between modal boxes and the non-blocking form.
    static void setUnattended(bool unattended, TProgressInfoEvent statusSink = {});
    static bool unattended();
};

// Installs TQtMsgHandler as the process-wide handler and returns the one it replaces.
TMsgHandler InstallQtMsgHandler();
