// The engine layer's route to the logger object. Every engine unit logs through these few calls, so the
// engine stays on one logger and a test can see what the engine reported.
#pragma once

#include <QString>

#include <exception>

class QObject;

namespace vxlog {

void sendError(const QString& msg);
void sendWarning(const QString& msg);
void sendNote(const QString& msg);
// A plain message when value is empty, else a name/value pair.
void send(const QString& msg, const QString& value = QString());
void sendException(const std::exception& e);
void enterMethod(const QObject* sender, const char* methodName);
void exitMethod(const QObject* sender, const char* methodName);

}  // namespace vxlog
