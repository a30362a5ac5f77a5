#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace quenmar {

class AppModel;

// The Help page: five short guides and the ways to the settings, the account and the diagnostics.
class WorkspaceHelpView : public QWidget
{
    Q_OBJECT
public:
    struct Guide
    {
        QString title;
        QString symbol;
        QString text;
    };
    // The guides in Linux's words, shortcuts as QKeySequence writes them.
    static QList<Guide> guides();

    explicit WorkspaceHelpView(AppModel &model, QWidget *parent = nullptr);
};

} // namespace quenmar
