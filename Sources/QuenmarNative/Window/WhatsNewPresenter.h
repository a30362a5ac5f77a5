#pragma once

#include "QuenmarCore/Support/JsonForward.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QSettings;

namespace quenmar {

class AppModel;

// The notes of one version.
struct WhatsNewEntry
{
    QString version;
    QString title;
    QList<QString> items;

    void writeJson(Json::Writer &w) const;
    static WhatsNewEntry readJson(const Json::Value &value);
    friend bool operator==(const WhatsNewEntry &, const WhatsNewEntry &) = default;
};

struct WhatsNewFile
{
    QList<WhatsNewEntry> entries;

    void writeJson(Json::Writer &w) const;
    static WhatsNewFile readJson(const Json::Value &value);
    friend bool operator==(const WhatsNewFile &, const WhatsNewFile &) = default;
};

namespace WhatsNewCatalog {
// The first entry for exactly this version; none for missing or malformed bytes.
std::optional<WhatsNewEntry> entry(const QString &version, const std::optional<QByteArray> &data);
// The catalog that ships with the program.
std::optional<QByteArray> bundled();
} // namespace WhatsNewCatalog

// Shows the running version's notes once, at the first moment the application is idle; the
// version counts as seen when shown (or when it has no notes, or on a first install).
class WhatsNewPresenter final : public QObject
{
    Q_OBJECT
public:
    static inline const QString seenVersionKey = QStringLiteral("quenmar.whatsNewSeenVersion");

    WhatsNewPresenter(AppModel *model, QString version, QSettings *defaults,
                      std::function<std::optional<QByteArray>()> load = &WhatsNewCatalog::bundled,
                      QObject *parent = nullptr);

    void start(bool launchedBefore);
    const std::optional<WhatsNewEntry> &entry() const { return m_entry; }
    const std::optional<WhatsNewEntry> &pending() const { return m_pending; }
    // The sheet closed.
    void clearEntry();

Q_SIGNALS:
    void entryChanged();

private:
    void present(bool idle);

    std::optional<WhatsNewEntry> m_entry;
    QPointer<AppModel> m_model;
    QString m_version;
    QSettings *m_defaults;
    std::function<std::optional<QByteArray>()> m_load;
    std::optional<WhatsNewEntry> m_pending;
    QMetaObject::Connection m_observation;
};

} // namespace quenmar
