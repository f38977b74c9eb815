/*
 * Error captures a stack trace when constructed and renders text() as what(). errorText and
 * errorStackTrace rethrow an exception_ptr to recover its type: the program's own errors give
 * their text and their captured trace, others give what() and the current stack.
 */
#include "errors.h"

#include <QStringList>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>

namespace morvell {

namespace {

// backtrace_symbols gives "binary(mangled+0x1f) [0xaddr]"; demangle the name part.
QString demangleFrame(const char *frame)
{
    QString line = QString::fromLocal8Bit(frame);
    const int open = line.indexOf(QLatin1Char('('));
    const int plus = line.indexOf(QLatin1Char('+'), open);
    // A frame with no "(" or an empty name part is returned unchanged.
    if (open < 0 || plus <= open + 1)
        return line;
    const QByteArray mangled = line.mid(open + 1, plus - open - 1).toLocal8Bit();
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status),
                                                 std::free);
    // A name that does not demangle keeps the raw frame text.
    if (status != 0 || !name)
        return line;
    return line.left(open + 1) + QString::fromLocal8Bit(name.get()) + line.mid(plus);
}

} // namespace

QString currentStackTrace(int skipFrames)
{
    void *frames[64];
    // At most 64 frames are taken; deeper callers are cut off.
    const int count = backtrace(frames, 64);
    std::unique_ptr<char *, void (*)(void *)> symbols(backtrace_symbols(frames, count), std::free);
    QStringList lines;
    // Frames are renumbered from 0 after the skipped ones. When backtrace_symbols fails, the
    // result is empty.
    for (int i = skipFrames; symbols && i < count; ++i)
        lines << QStringLiteral("#%1 %2").arg(i - skipFrames).arg(demangleFrame(symbols.get()[i]));
    return lines.join(QLatin1Char('\n'));
}

Error::Error() : m_stack(currentStackTrace(2))
{
}

const char *Error::what() const noexcept
{
    // The bytes live in a member, so the pointer stays valid until the next what() call on the
    // same object.
    m_what = text().toUtf8();
    return m_what.constData();
}

QString StaleTokenException::text() const
{
    return QStringLiteral("Session expired \u2014 sign in again. (") + m_reason + QLatin1Char(')');
}

QString errorText(const std::exception &error)
{
    // The program's own errors give text(), with its prefix; other exceptions give their raw
    // what().
    if (auto *own = dynamic_cast<const Error *>(&error))
        return own->text();
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString errorStackTrace(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.stackTrace();
    } catch (...) {
        // Errors that are not Error carry no trace, so the stack here is that of this call, not of
        // the throw.
        return currentStackTrace(2);
    }
}

} // namespace morvell
