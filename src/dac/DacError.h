// The exception the data-access layer raises where the platform's database layer raises: a failed
// open, statement, script or table creation. The message is ready for a log or a status line and never
// holds a password.
#pragma once

#include <QString>

#include <stdexcept>

namespace dac {

class EDacError : public std::runtime_error {
public:
    explicit EDacError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}

    const QString& message() const { return m_message; }

private:
    QString m_message;
};

}  // namespace dac
