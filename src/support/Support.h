// The support layer: what every other layer may use.
//
//   support/CSLog.h      logging facade (CSEnterMethod, CSSend, ...) and the logger object CodeSite()
//   support/Utilities.h  the running program's path and version text
//   support/Dialogs.h    message boxes through a replaceable handler (MsgInfoOK, MsgYesNo, ...)
//   support/CmdLine.h    command-line switches and options (CmdLineHasSwitch, CmdLineSwitchValue)
//   support/Interrupt.h  stopping a run on SIGINT, SIGTERM, SIGHUP; SIGPIPE ignored
#pragma once

#include "support/CSLog.h"
#include "support/CmdLine.h"
#include "support/Dialogs.h"
#include "support/Interrupt.h"
#include "support/Utilities.h"
