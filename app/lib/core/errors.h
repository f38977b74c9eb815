#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace morvell {

// Base of every error the program raises itself. `text()` is the form that
// reaches the status line ("Error: " + text()).
class Error : public std::exception {
public:
    Error();
    const char *what() const noexcept override;
    virtual QString text() const = 0;
    // Stack at the point the error was raised, one frame a line.
    const QString &stackTrace() const { return m_stack; }

private:
    QString m_stack;
    mutable QByteArray m_what;
};

// The general failure: one message, shown as "Exception: " + message.
class Failure : public Error {
public:
    explicit Failure(QString message) : m_message(std::move(message)) {}
    const QString &message() const { return m_message; }
    QString text() const override { return QStringLiteral("Exception: ") + m_message; }

private:
    QString m_message;
};

// The connection to a server broke (reset, closed, gone silent, unreachable): the same request
// may well succeed once the network or the server is back.
class ConnectionLost : public Failure {
public:
    using Failure::Failure;
};

// The server said no to the user name and password. Trying again with the same ones would only
// get the same answer, and may get the account locked: a new password is needed first.
class LoginRefused : public Failure {
public:
    using Failure::Failure;
};

// The stored refresh token is missing or no longer accepted: the user must sign in again.
class StaleTokenException : public Error {
public:
    explicit StaleTokenException(QString reason) : m_reason(std::move(reason)) {}
    const QString &reason() const { return m_reason; }
    QString text() const override;

private:
    QString m_reason;
};

// Whether `error` is an E (or derives from one).
template <class E> bool errorIs(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Text form of any exception: our own errors by their `text()`, anything else by what().
QString errorText(const std::exception_ptr &error);
QString errorText(const std::exception &error);

// Stack trace that belongs to an error: the one captured when it was raised, or the
// current stack for errors that do not carry one.
QString errorStackTrace(const std::exception_ptr &error);

QString currentStackTrace(int skipFrames = 1);

} // namespace morvell
