#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace quenmar {

// Where one service origin's files live, which origin the program talks to and under which name
// its credentials are kept. Computed once at launch; making one touches no file.
struct NativeProfile
{
    QString directory;
    std::optional<QString> credentialScope; // none for the production profile
    bool allowsLegacyMigration = false;

    using Environment = QMap<QString, QString>;

    // Fixed when the program is built (QUENMAR_RELEASE, QUENMAR_SERVICE_ORIGIN, QUENMAR_WEB_HOST).
    static bool isRelease();
    static std::optional<QString> bundledOrigin();
    static QString productWebHost();
    static inline const QString developmentOrigin = QStringLiteral("http://127.0.0.1:8513");

    static QString serviceOrigin(const Environment &environment, bool release, const std::optional<QString> &bundled);
    static QString serviceOrigin(const Environment &environment, bool release)
    {
        return serviceOrigin(environment, release, bundledOrigin());
    }

    NativeProfile(const QString &applicationSupport, const Environment &environment, const QString &origin);

    // The user's data folder on Linux, in place of Application Support.
    static QString applicationSupport();
    static Environment processEnvironment();
};

// The one-time import of the earlier product's profile: all or nothing, its files only read.
namespace ProfileMigration {

inline const QString legacyBundleIdentifier = QStringLiteral("com.halvist.tovik.native");
inline const QString profileFolder = QStringLiteral("Quenmar Native");
inline const QString developmentFolder = QStringLiteral("Quenmar Native Development");
inline const QString legacyFolder = QStringLiteral("Tovik Native");

// True when a profile was imported, false when there was nothing to do.
bool migrate(const QString &applicationSupport, bool legacyRunning);

} // namespace ProfileMigration

} // namespace quenmar
