#pragma once

#include "QuenmarCore/Support/StringEnum.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace quenmar {

class AppModel;
class EditorDictation;

// One readiness check of the try-out: passed, failed or not yet decided, what it says, and what
// to do about it.
struct TryoutCheck
{
    enum class Item { microphone, accessibility, shortcut };
    Item item = Item::microphone;
    std::optional<bool> passed;
    QString detail;
    std::optional<QString> fix;
    friend bool operator==(const TryoutCheck &, const TryoutCheck &) = default;
};

template<>
struct EnumTable<TryoutCheck::Item>
{
    static constexpr std::array cases{
        EnumCase<TryoutCheck::Item>{TryoutCheck::Item::microphone, "Microphone", "Microphone"},
        EnumCase<TryoutCheck::Item>{TryoutCheck::Item::accessibility, "Accessibility", "Accessibility switch"},
        EnumCase<TryoutCheck::Item>{TryoutCheck::Item::shortcut, "Shortcut", "Shortcut"},
    };
};

// The try-out offered once, on the first launch on this computer, at the first moment the
// program is idle: a practice dictation that saves and sends nothing, and three readiness checks.
class FirstRunTryout : public QObject
{
    Q_OBJECT
public:
    static inline const QString shownKey = QStringLiteral("quenmar.firstRunTryout");
    static inline const QString microphoneFix = QStringLiteral("Check the input device in the sound settings.");

    FirstRunTryout(AppModel *model, QSettings *defaults, std::unique_ptr<EditorDictation> dictation,
                   QObject *parent = nullptr);
    ~FirstRunTryout() override;

    // Decides once per launch: waits for the first idle moment after a first launch, else marks
    // the try-out skipped. Any stored mark keeps it from ever showing.
    void start(bool firstInstall);
    void startPractice();
    // Ends the try-out for good; a running practice is cancelled and its words dropped.
    void finish();

    bool visible() const { return m_visible; }
    bool pending() const { return m_pending; }
    QString practice() const;
    bool micProved() const;
    QList<TryoutCheck> checks() const;
    // The sheet's line under its title, naming the key this desktop gives.
    QString subtitle() const;
    EditorDictation &dictation() const { return *m_dictation; }

Q_SIGNALS:
    void changed();

private:
    void settle(bool idle);
    void evaluate();

    QPointer<AppModel> m_model;
    QSettings *m_defaults;
    std::unique_ptr<EditorDictation> m_dictation;
    bool m_visible = false;
    bool m_pending = false;
    QString m_delivered;
    QMetaObject::Connection m_observation;
};

} // namespace quenmar
