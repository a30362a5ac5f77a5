#pragma once

#include <QCoroTask>
#include <QString>

#include <variant>

namespace quenmar {

// The selected text of another application, as the voice rewrite reads it.
struct RewriteSelection
{
    QString text;
    QString applicationName;
    friend bool operator==(const RewriteSelection &, const RewriteSelection &) = default;
};

// Why the selection could not be read.
struct RewriteSelectionError
{
    enum class Kind { unavailable, noSelection, protectedField, tooLong };
    Kind kind = Kind::unavailable;
    QString reason; // only for `unavailable`

    QString message() const;
    friend bool operator==(const RewriteSelectionError &, const RewriteSelectionError &) = default;
};

enum class RewriteOutcome { replaced, wholeDocument, targetChanged, multiline, failed };

using RewriteSelectionResult = std::variant<RewriteSelection, RewriteSelectionError>;

// What the voice rewrite needs of the desktop integration.
class RewriteDesktopDriving
{
public:
    virtual ~RewriteDesktopDriving() = default;

    virtual RewriteSelectionResult captureRewriteSelection() = 0;
    virtual QCoro::Task<RewriteOutcome> replaceRewriteSelection(QString text) = 0;
    virtual QCoro::Task<bool> undoRewrite() = 0;
    virtual bool rewriteTargetLost() const = 0;
    virtual bool copy(const QString &text) = 0;
    virtual void finishRewrite() = 0;
};

} // namespace quenmar
