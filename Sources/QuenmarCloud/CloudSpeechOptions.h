#pragma once

#include "QuenmarCore/Support/StringEnum.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace quenmar {

// How a cloud transcription is authorised and configured: the user's own vendor key, or the
// account service with the account session's token. A plain value, copied between threads.
class CloudSpeechOptions
{
public:
    struct ProviderKey
    {
        QString key;
    };
    struct Account
    {
        QUrl origin;
        QString token;
        // Throws when the session that issued the token is no longer the current one; callable
        // from any thread. The options never call it: the relay socket and the meeting-job
        // transport await it before they use the token.
        std::function<QCoro::Task<void>()> validate;
    };
    using Authorization = std::variant<ProviderKey, Account>;

    enum class Model { live, recorded };

    // The longest single cloud transcription session; the speech sessions enforce it.
    static constexpr double maximumDurationSeconds = 3300.0;

    CloudSpeechOptions(QString apiKey, QStringList languages, QStringList vocabulary, Model model);
    CloudSpeechOptions(QUrl accountOrigin, QString token, QStringList languages, QStringList vocabulary, Model model,
                       std::optional<QUuid> mobileAccount, std::function<QCoro::Task<void>()> validateAccount);

    const Authorization &authorization() const { return m_authorization; }
    const QStringList &languages() const { return m_languages; }
    const QStringList &vocabulary() const { return m_vocabulary; }
    Model model() const { return m_model; }
    // The key when authorised by the user's own key.
    std::optional<QString> apiKey() const;

    std::optional<QUuid> mobileAccountID;
    bool coding = false;
    QStringList languagePreference;

    // A copy in which only the model differs.
    CloudSpeechOptions selecting(Model model) const;

    // The bearer-credential check every cloud transport shares.
    static void validateAPIKey(const QString &key);
    // Checks the whole value; throws the first refusal as a NativeIssue.
    void validate() const;
    // The account speech-relay WebSocket address for an account-service origin.
    static QUrl socketURL(const QUrl &origin);
    // The transcription configuration the vendor realtime session sends.
    QJsonObject sessionConfiguration() const;

private:
    Authorization m_authorization;
    QStringList m_languages;
    QStringList m_vocabulary;
    Model m_model;
};

template<>
struct EnumTable<CloudSpeechOptions::Model>
{
    static constexpr std::array cases = {
        EnumCase<CloudSpeechOptions::Model>{CloudSpeechOptions::Model::live, "gpt-live-transcribe"},
        EnumCase<CloudSpeechOptions::Model>{CloudSpeechOptions::Model::recorded, "gpt-transcribe"},
    };
};

} // namespace quenmar
