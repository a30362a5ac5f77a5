#pragma once

#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QString>

#include <exception>

class QVBoxLayout;
class QWidget;

namespace quenmar {

class WorkspaceLabel;

// The pieces the secondary workspace pages share: the page's column, its explanation and warning
// lines, and the sentence a failure shows.
namespace WorkspacePageParts {

// A leading-aligned column on `page` with the given spacing and no margins.
QVBoxLayout *column(QWidget *page, int spacing);
// A wrapping plain-text line in the callout font: secondary for explanations, warning for refusals.
WorkspaceLabel *note(const QString &text, QWidget *parent = nullptr);
WorkspaceLabel *warning(const QString &text, QWidget *parent = nullptr);
// The failure's own sentence: an Error's description, else what the exception says.
QString sentence(const std::exception_ptr &failure);

} // namespace WorkspacePageParts

} // namespace quenmar
