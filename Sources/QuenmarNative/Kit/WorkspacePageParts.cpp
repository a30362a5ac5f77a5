/*
 * Free functions that put together a page's column, its tinted wrapping lines and the text of a
 * caught failure, keeping no state between calls.
 */
#include "QuenmarNative/Kit/WorkspacePageParts.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QVBoxLayout>

namespace quenmar::WorkspacePageParts {

QVBoxLayout *column(QWidget *page, int spacing)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Without this, a page taller than its contents would share the spare height among the rows.
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

WorkspaceLabel *note(const QString &text, QWidget *parent)
{
    return (new WorkspaceLabel(text, WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, parent))->wrapping();
}

WorkspaceLabel *warning(const QString &text, QWidget *parent)
{
    return (new WorkspaceLabel(text, WorkspaceTextStyle::callout, {WorkspaceColor::warning}, parent))->wrapping();
}

// Rethrows to learn the type, so `failure` must hold an exception; one that matches neither named
// type gives a null string.
QString sentence(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

} // namespace quenmar::WorkspacePageParts
