#pragma once

#include <QString>

#include <exception>

namespace quenmar {

// Base of every error the system throws, so that callers can catch one type and show its text.
class Error : public std::exception
{
public:
    ~Error() override = default;
    virtual QString localizedDescription() const = 0;
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// The one user-facing error value: a finished sentence, shown unchanged.
class NativeIssue : public Error
{
public:
    explicit NativeIssue(QString message, bool unreachable = false);

    const QString &message() const { return m_message; }
    bool unreachable() const { return m_unreachable; }
    QString localizedDescription() const override { return m_message; }

private:
    QString m_message;
    bool m_unreachable = false;
};

// A call into the operating system that failed, with the errno it left: the sentence says what
// Quenmar could not do, the description adds the system's own reason.
class SystemError : public Error
{
public:
    SystemError(QString sentence, int code);

    const QString &sentence() const { return m_sentence; }
    int code() const { return m_code; } // the errno value
    QString localizedDescription() const override;

private:
    QString m_sentence;
    int m_code = 0;
};

// Thrown by every cancellable wait once its task was asked to stop.
class CancellationError : public Error
{
public:
    QString localizedDescription() const override;
};

// A stored or received document that does not have the shape its record requires.
class DecodingError : public Error
{
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    DecodingError(Kind kind, QString path, QString detail = {});

    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    const QString &detail() const { return m_detail; }
    QString localizedDescription() const override;

    // The same failure, one level further from the root of the document.
    DecodingError nested(const QString &outerKey) const;

private:
    Kind m_kind;
    QString m_path;
    QString m_detail;
};

} // namespace quenmar
