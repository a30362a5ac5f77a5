#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSettings;

namespace quenmar {

class AppModel;
class EditorDictation;

// The try-out offered once after a first install, with an editor dictation of its own.
class FirstRunTryout : public QObject
{
    Q_OBJECT
public:
    static inline const QString shownKey = QStringLiteral("quenmar.firstRunTryout");

    FirstRunTryout(AppModel *model, QSettings *defaults, std::unique_ptr<EditorDictation> dictation,
                   QObject *parent = nullptr);
    ~FirstRunTryout() override;

    // On a first install, offers the try-out unless it was offered before; remembers that it was.
    void start(bool firstInstall);
    bool presented() const { return m_presented; }
    void dismiss();
    EditorDictation &dictation() const { return *m_dictation; }

Q_SIGNALS:
    void changed();

private:
    AppModel *m_model;
    QSettings *m_defaults;
    std::unique_ptr<EditorDictation> m_dictation;
    bool m_presented = false;
};

} // namespace quenmar
