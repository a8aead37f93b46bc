/*
 * Answers the program's message requests either with a modal QMessageBox or, when nobody can click
 * one, with a log entry and a fixed reply. The choice is made on each call from two file-level
 * variables that setUnattended writes, so the handler object itself carries no state and its
 * copies all behave alike. InstallQtMsgHandler puts such an object in place, and the mode can be
 * switched before or after that.
 */
#include "shell/QtMsgHandler.h"

#include "support/CSLog.h"

#include <QApplication>
#include <QMessageBox>

namespace {

bool g_unattended = false;
TProgressInfoEvent g_statusSink;

QString kindLabel(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return QStringLiteral("Warning");
        case TMsgDlgType::mtError:
            return QStringLiteral("Error");
        case TMsgDlgType::mtInformation:
            return QStringLiteral("Information");
        case TMsgDlgType::mtConfirmation:
            return QStringLiteral("Confirmation");
    }
    // A type outside the four cases gives a null label here and NoIcon in icon().
    return QString();
}

QMessageBox::Icon icon(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return QMessageBox::Warning;
        case TMsgDlgType::mtError:
            return QMessageBox::Critical;
        case TMsgDlgType::mtInformation:
            return QMessageBox::Information;
        case TMsgDlgType::mtConfirmation:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// The reply depends on the offered buttons, with OK tested before No: OK with Cancel gives mrOk,
// Yes with No gives mrNo, and Yes alone falls through to mrCancel. A question is therefore never
// answered with mrYes.
int unattendedAnswer(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            CSSendWarning(msg);
            break;
        case TMsgDlgType::mtError:
            CSSendError(msg);
            break;
        default:
            CSSendNote(msg);
            break;
    }
    if (g_statusSink) g_statusSink(kindLabel(type), msg);
    if (buttons & mbOK) return mrOk;
    if (buttons & mbNo) return mrNo;
    return mrCancel;
}

}  // namespace

int TQtMsgHandler::operator()(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int) const {
    // The cast gives null both when there is no application object and when it is a plain
    // QCoreApplication; a QMessageBox needs a full QApplication in either case.
    if (g_unattended || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return unattendedAnswer(msg, type, buttons);
    }
    // The boxes carry the tool's name; it is not the application's display name, which Qt would append
    // to the main window's own title.
    QMessageBox box(icon(type), QStringLiteral("Verlox: Reset Sample Data"), msg);
    box.setObjectName(QStringLiteral("MessageDlg"));
    QMessageBox::StandardButtons standard;
    if (buttons & mbYes) standard |= QMessageBox::Yes;
    if (buttons & mbNo) standard |= QMessageBox::No;
    if (buttons & mbOK) standard |= QMessageBox::Ok;
    if (buttons & mbCancel) standard |= QMessageBox::Cancel;
    // A request with none of the four flags still gets an OK button, and so answers mrOk when it
    // is clicked.
    box.setStandardButtons(standard ? standard : QMessageBox::Ok);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return mrYes;
        case QMessageBox::No:
            return mrNo;
        case QMessageBox::Ok:
            return mrOk;
        case QMessageBox::Cancel:
            return mrCancel;
        default:
            return mrNone;
    }
}

// Both values are replaced together, so a call without a sink also drops the one set earlier.
void TQtMsgHandler::setUnattended(bool unattended, TProgressInfoEvent statusSink) {
    g_unattended = unattended;
    g_statusSink = std::move(statusSink);
}

bool TQtMsgHandler::unattended() { return g_unattended; }

TMsgHandler InstallQtMsgHandler() { return SetMsgHandler(TQtMsgHandler()); }
