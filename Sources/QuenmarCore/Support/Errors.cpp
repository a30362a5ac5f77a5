/*
 * Builds the text that each error type shows, and the byte form that std::exception callers get
 * from it. Subclasses supply localizedDescription, and what() encodes its result as UTF-8. A
 * decoding failure starts at the value that failed and gains its path step by step, as each
 * enclosing reader catches it and throws the copy that nested() returns.
 */
#include "QuenmarCore/Support/Errors.h"

#include "QuenmarCore/Support/Check.h"

#include <system_error>

namespace quenmar {

const char *Error::what() const noexcept
{
    // Building the text can throw, and an exception leaving a noexcept function would end the
    // program.
    try {
        m_what = localizedDescription().toUtf8();
    } catch (...) {
        return "error";
    }
    // The pointer is into m_what, so it lasts only until the next what() call on this object or
    // its destruction.
    return m_what.constData();
}

NativeIssue::NativeIssue(QString message, bool unreachable)
    : m_message(std::move(message))
    , m_unreachable(unreachable)
{}

SystemError::SystemError(QString sentence, int code)
    : m_sentence(std::move(sentence))
    , m_code(code)
{}

QString SystemError::localizedDescription() const
{
    // The sentence ends with a full stop; the reason goes inside it.
    QString text = m_sentence;
    // "Could not open it." with ENOENT becomes "Could not open it (No such file or directory)."; a
    // sentence without a full stop ends the same way.
    if (text.endsWith(u'.'))
        text.chop(1);
    return text + QStringLiteral(" (") + QString::fromStdString(std::generic_category().message(m_code))
           + QStringLiteral(").");
}

QString CancellationError::localizedDescription() const
{
    return QStringLiteral("The operation was cancelled.");
}

DecodingError::DecodingError(Kind kind, QString path, QString detail)
    : m_kind(kind)
    , m_path(std::move(path))
    , m_detail(std::move(detail))
{}

QString DecodingError::localizedDescription() const
{
    QString sentence;
    switch (m_kind) {
    case Kind::keyNotFound:
        sentence = QStringLiteral("The data couldn’t be read because it is missing.");
        break;
    case Kind::valueNotFound:
        sentence = QStringLiteral("The data couldn’t be read because a value is missing.");
        break;
    case Kind::typeMismatch:
    case Kind::dataCorrupted:
        sentence = QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
        break;
    }
    // Still empty only if m_kind holds a value outside the enum, since the switch has no default.
    if (sentence.isEmpty())
        sentence = impossibleCase("every decoding failure has a sentence",
                                  QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
    if (!m_path.isEmpty())
        sentence += QStringLiteral(" (") + m_path + (m_detail.isEmpty() ? QString() : QStringLiteral(": ") + m_detail)
                    + QStringLiteral(")");
    return sentence;
}

DecodingError DecodingError::nested(const QString &outerKey) const
{
    QString path = outerKey;
    // An index joins without a dot: "id" nested in "[2]" and then in "turns" gives "turns[2].id".
    if (!m_path.isEmpty())
        path += m_path.startsWith(u'[') ? m_path : QStringLiteral(".") + m_path;
    return DecodingError(m_kind, path, m_detail);
}

} // namespace quenmar
