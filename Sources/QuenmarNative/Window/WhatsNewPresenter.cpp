/*
 * Finds the release notes of the running version and hands them over once the application is idle.
 * start() compares the stored version with the running one, looks the notes up in JSON and parks
 * them in m_pending; present() moves them to m_entry, stores the version and emits entryChanged().
 * Because the version is stored only at that moment, notes that never met an idle moment are tried
 * again at the next launch.
 */
#include "QuenmarNative/Window/WhatsNewPresenter.h"

#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Support/JsonCoding.h"

#include <QFile>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

constexpr auto entryFields = Json::record(Json::required("items"_L1, &WhatsNewEntry::items),
                                          Json::required("title"_L1, &WhatsNewEntry::title),
                                          Json::required("version"_L1, &WhatsNewEntry::version));
constexpr auto fileFields = Json::record(Json::required("entries"_L1, &WhatsNewFile::entries));

} // namespace

void WhatsNewEntry::writeJson(Json::Writer &w) const
{
    Json::writeRecord<entryFields>(w, *this);
}

WhatsNewEntry WhatsNewEntry::readJson(const Json::Value &value)
{
    return Json::readRecord<entryFields>(value);
}

void WhatsNewFile::writeJson(Json::Writer &w) const
{
    Json::writeRecord<fileFields>(w, *this);
}

WhatsNewFile WhatsNewFile::readJson(const Json::Value &value)
{
    return Json::readRecord<fileFields>(value);
}

std::optional<WhatsNewEntry> WhatsNewCatalog::entry(const QString &version, const std::optional<QByteArray> &data)
{
    if (!data)
        return std::nullopt;
    WhatsNewFile file;
    try {
        file = Json::decode<WhatsNewFile>(*data);
    } catch (const Error &) {
        return std::nullopt; // a broken catalog shows nothing
    }
    for (const WhatsNewEntry &candidate : file.entries)
        if (candidate.version == version)
            return candidate;
    return std::nullopt;
}

std::optional<QByteArray> WhatsNewCatalog::bundled()
{
    QFile file(QStringLiteral(":/quenmar/whats-new.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

WhatsNewPresenter::WhatsNewPresenter(AppModel *model, QString version, QSettings *defaults,
                                     std::function<std::optional<QByteArray>()> load, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_version(std::move(version))
    , m_defaults(defaults)
    , m_load(std::move(load))
{}

void WhatsNewPresenter::start(bool launchedBefore)
{
    if (m_version.isEmpty() || !m_defaults)
        return;
    const QVariant seen = m_defaults->value(seenVersionKey);
    if (seen.isValid() && seen.toString() == m_version)
        return;
    // A new user never sees the notes of the version they installed.
    if (!seen.isValid() && !launchedBefore) {
        m_defaults->setValue(seenVersionKey, m_version);
        return;
    }
    // An earlier user without a stored version gets here too, since launchedBefore lets a missing
    // key through.
    std::optional<WhatsNewEntry> found = WhatsNewCatalog::entry(m_version, m_load ? m_load() : std::nullopt);
    if (!found) {
        // No notes, no catalog and a malformed catalog all end here; storing the version keeps the
        // next launch from looking again.
        m_defaults->setValue(seenVersionKey, m_version);
        return;
    }
    m_pending = std::move(found);
    if (!m_model)
        return;
    // Without this a second start() would leave two observers connected.
    QObject::disconnect(m_observation);
    m_observation = connect(m_model, &AppModel::changed, this, [this] {
        if (m_model)
            present(m_model->display().phase == QLatin1String("idle") && !m_model->recordingPresentation()
                    && !m_model->display().hidden);
    });
    // Try at once in case the application is already idle. The connection comes first because a
    // successful present() disconnects it.
    present(m_model->display().phase == QLatin1String("idle") && !m_model->recordingPresentation()
            && !m_model->display().hidden);
}

void WhatsNewPresenter::present(bool idle)
{
    if (!idle || !m_pending || m_entry)
        return;
    m_defaults->setValue(seenVersionKey, m_version);
    // A plain move would leave m_pending engaged with a hollow entry; the exchange empties it, so
    // the guard above stops a repeat.
    m_entry = std::exchange(m_pending, std::nullopt);
    QObject::disconnect(m_observation);
    Q_EMIT entryChanged();
}

void WhatsNewPresenter::clearEntry()
{
    if (!m_entry)
        return;
    m_entry.reset();
    Q_EMIT entryChanged();
}

} // namespace quenmar
