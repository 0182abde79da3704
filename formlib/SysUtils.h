#pragma once

#include <QString>

#include <stdexcept>

// The exception every handler may throw to have its message shown to the user.
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), Message(message) {}
    QString Message;
};

// Ends a handler quietly: the application's exception display ignores it.
class EAbort : public Exception {
public:
    explicit EAbort(const QString& message = QString()) : Exception(message) {}
};

// The message as the exception display shows it: a full stop is added after a last character that
// sorts after "." (letters, digits), never after punctuation such as "." or "!".
QString WithFullStop(const QString& message);
