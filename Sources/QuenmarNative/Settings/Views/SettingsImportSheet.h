#pragma once

#include "QuenmarNative/Settings/SettingsFile.h"

#include <QDialog>
#include <QPointer>

class QButtonGroup;

namespace quenmar {

class AppModel;
class WorkspaceLabel;

// The wording of the import sheet; the counts are the review's own.
namespace SettingsImportSheetText {
QString explanation(SettingsFileMerge::Mode mode);
QString summary(const SettingsFileMerge::Section &section, SettingsFileMerge::Mode mode);
inline const QString preferencesNote = QStringLiteral("Default style, language hints or pause setting will change.");
inline const QString syncWarning =
    QStringLiteral("Synced to your other devices: entries removed here are removed there too.");
} // namespace SettingsImportSheetText

// The confirmation of a settings-file import: Merge or Replace, what each would change, Cancel and
// Import. Shown window-modal while the model holds a review; a new review makes a fresh sheet.
class SettingsImportSheet final : public QDialog
{
    Q_OBJECT
public:
    SettingsImportSheet(AppModel *model, SettingsImportReview review, QWidget *window);

    SettingsFileMerge::Mode mode() const { return m_mode; }
    void setMode(SettingsFileMerge::Mode mode);
    const QUuid &reviewID() const { return m_review.id; }
    // Opens the sheet for the model's review whenever a new one is published; closes it when the
    // review goes.
    static void follow(AppModel *model, QWidget *window);

private:
    void render();
    void startImport();

    QPointer<AppModel> m_model;
    SettingsImportReview m_review;
    SettingsFileMerge::Mode m_mode = SettingsFileMerge::Mode::merge;
    WorkspaceLabel *m_explanation;
    QList<std::pair<WorkspaceLabel *, const SettingsFileMerge::Section *>> m_rows;
    WorkspaceLabel *m_preferencesNote;
    WorkspaceLabel *m_syncWarning;
    QButtonGroup *m_modes;
};

} // namespace quenmar
