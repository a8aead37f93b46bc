/*
 * Passes every engine log call with content on to Qt's message handler at a matching severity and
 * unquoted, so an installed handler receives the text as written; entering and leaving a method
 * logs nothing.
 */
#include "engine/vxLog.h"

#include <QDebug>
#include <QObject>

namespace vxlog {

void sendError(const QString& msg) { qCritical().noquote() << msg; }
void sendWarning(const QString& msg) { qWarning().noquote() << msg; }
void sendNote(const QString& msg) { qInfo().noquote() << msg; }
void send(const QString& msg, const QString& value) {
    if (value.isEmpty()) {
        qDebug().noquote() << msg;
    } else {
        qDebug().noquote() << msg << "=" << value;
    }
}
void sendException(const std::exception& e) { qCritical().noquote() << e.what(); }
void enterMethod(const QObject*, const char*) {}
void exitMethod(const QObject*, const char*) {}

}  // namespace vxlog
