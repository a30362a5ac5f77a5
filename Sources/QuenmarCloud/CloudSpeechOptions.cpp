/*
 * Holds the credentials, languages, vocabulary and model for online speech, checks them, and
 * derives the socket address and the session message from them. The credentials are either a
 * provider key or an account with origin and token, held in one variant that validate branches on.
 * The constructors check nothing, so validate has to be called before the values are relied on.
 * The address rules sit in socketURL, which validate also runs for an account.
 */
#include "QuenmarCloud/CloudSpeechOptions.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QJsonArray>

namespace quenmar {

namespace {

bool isLowerAscii(QChar c)
{
    return c >= u'a' && c <= u'z';
}

// "^([a-z]{2,3}|zh-(cn|hk|tw))$"
bool isLanguageCode(const QString &code)
{
    // The comparison is case-sensitive: "en" and "hin" pass, while "EN" and "zh-CN" do not.
    if (code == u"zh-cn" || code == u"zh-hk" || code == u"zh-tw")
        return true;
    return (code.size() == 2 || code.size() == 3) && std::all_of(code.begin(), code.end(), isLowerAscii);
}

// "^[A-Za-z0-9_-]+$" with 32 to 256 characters.
bool isAccountToken(const QString &token)
{
    if (token.size() < 32 || token.size() > 256)
        return false;
    return std::all_of(token.begin(), token.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || isLowerAscii(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
    });
}

bool isVocabularyTerm(const QString &term)
{
    if (Text::trimmed(term).isEmpty())
        return false;
    const QList<qsizetype> boundaries = Text::graphemeBoundaries(term);
    // There is one boundary more than there are characters, so 201 boundaries are 200 characters
    // and pass. A letter with a combining accent counts once.
    if (boundaries.size() - 1 > 200)
        return false;
    for (qsizetype i = 0; i + 1 < boundaries.size(); ++i) {
        const QStringView character = QStringView(term).sliced(boundaries[i], boundaries[i + 1] - boundaries[i]);
        // Testing the first scalar also catches a carriage return and line feed, which form a
        // single character.
        if (character == u"<" || character == u">" || Text::isLineBreak(Text::firstScalar(character)))
            return false;
    }
    bool control = false;
    // Goes through every scalar again, because a control or format character can sit behind the
    // first scalar of a character, where the loop above does not look.
    Text::forEachScalar(term, [&](char32_t s) { control = control || Text::isControlOrFormat(s); });
    return !control;
}

QJsonArray stringArray(const QStringList &list)
{
    QJsonArray array;
    for (const QString &item : list)
        array.append(item);
    return array;
}

} // namespace

CloudSpeechOptions::CloudSpeechOptions(QString apiKey, QStringList languages, QStringList vocabulary, Model model)
    : m_authorization(ProviderKey{std::move(apiKey)})
    , m_languages(std::move(languages))
    , m_vocabulary(std::move(vocabulary))
    , m_model(model)
{
}

CloudSpeechOptions::CloudSpeechOptions(QUrl accountOrigin, QString token, QStringList languages, QStringList vocabulary,
                                       Model model, std::optional<QUuid> mobileAccount,
                                       std::function<QCoro::Task<void>()> validateAccount)
    : mobileAccountID(mobileAccount)
    , m_authorization(Account{std::move(accountOrigin), std::move(token), std::move(validateAccount)})
    , m_languages(std::move(languages))
    , m_vocabulary(std::move(vocabulary))
    , m_model(model)
{
}

std::optional<QString> CloudSpeechOptions::apiKey() const
{
    // An account yields no key, so callers can tell the two kinds of credentials apart by the
    // empty result.
    if (const auto *key = std::get_if<ProviderKey>(&m_authorization))
        return key->key;
    return std::nullopt;
}

CloudSpeechOptions CloudSpeechOptions::selecting(Model model) const
{
    CloudSpeechOptions copy = *this;
    copy.m_model = model;
    return copy;
}

void CloudSpeechOptions::validateAPIKey(const QString &key)
{
    // Printable ASCII without space, so its UTF-16 length is its UTF-8 length.
    const bool printable = std::all_of(key.begin(), key.end(), [](QChar c) { return c.unicode() >= 33 && c.unicode() <= 126; });
    // The range 33 to 126 leaves out the space at 32 and the delete character at 127, along with
    // everything beyond ASCII.
    if (key.isEmpty() || key.size() > 8192 || !printable)
        throw NativeIssue(QStringLiteral("Enter a valid API key without spaces or line breaks."));
}

void CloudSpeechOptions::validate() const
{
    if (const auto *key = std::get_if<ProviderKey>(&m_authorization)) {
        validateAPIKey(key->key);
    } else {
        const auto &account = std::get<Account>(m_authorization);
        // Called for its exceptions alone; the address it returns is dropped.
        socketURL(account.origin);
        if (!isAccountToken(account.token))
            throw NativeIssue(QStringLiteral("Sign in to Quenmar again to use online transcription."));
    }

    // An empty list passes, and sessionConfiguration then leaves the languages out.
    if (m_languages.size() > 16 || !std::all_of(m_languages.begin(), m_languages.end(), isLanguageCode))
        throw NativeIssue(QStringLiteral("Use up to 16 language codes such as en, hi or zh-cn."));

    // The limit of 200 counts characters, and one character may consist of many scalars, so the
    // total size needs a bound of its own. 80,000 bytes equal 100 terms of 200 characters at four
    // bytes each.
    qsizetype bytes = 0;
    for (const QString &term : m_vocabulary)
        bytes += Text::utf8Length(term);
    if (m_vocabulary.size() > 100 || bytes > 80'000
        || !std::all_of(m_vocabulary.begin(), m_vocabulary.end(), isVocabularyTerm))
        throw NativeIssue(
            QStringLiteral("Vocabulary accepts up to 100 terms of 200 characters without markup or line breaks."));
}

QUrl CloudSpeechOptions::socketURL(const QUrl &origin)
{
    // Returns the exception instead of throwing it, so each call site shows its own throw.
    const auto refuse = [] { return NativeIssue(QStringLiteral("Quenmar's speech service address is invalid.")); };
    if (!origin.isValid() || origin.isRelative())
        throw refuse();
    const QString host = origin.host();
    const QString scheme = origin.scheme();
    // Only scheme, host and port may be given. Credentials, a query or a fragment would otherwise
    // be carried into the socket address, which starts as a copy of the origin.
    if (host.isEmpty() || !origin.userName().isEmpty() || !origin.password().isEmpty() || origin.hasQuery()
        || origin.hasFragment())
        throw refuse();
    // QUrl leaves a port out of 0...65535 invalid; 0 is refused here.
    if (origin.port() == 0)
        throw refuse();
    // An empty path and a lone slash mean the same origin. Anything longer is refused, as setPath
    // below would silently replace it.
    if (!origin.path().isEmpty() && origin.path() != u"/")
        throw refuse();
    // QUrl keeps an IPv6 host without its brackets.
    const bool loopback = host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
    // Unencrypted http is accepted only for this computer itself, so the account token is not sent
    // over a network in the clear.
    if (scheme != u"https" && !(scheme == u"http" && loopback))
        throw refuse();

    QUrl socket = origin;
    // The port survives the change of scheme: http on localhost port 8080 becomes ws on localhost
    // port 8080.
    socket.setScheme(scheme == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    socket.setPath(QStringLiteral("/api/v1/quenmar/speech/stream"));
    if (!socket.isValid())
        throw refuse();
    return socket;
}

QJsonObject CloudSpeechOptions::sessionConfiguration() const
{
    // Languages and vocabulary are added only when present, so an empty list leaves its key out of
    // the message instead of sending an empty array.
    QJsonObject transcription{{QStringLiteral("model"), rawValue(m_model)}};
    // The vendor's "language" is one code; the list of the live transcription models is "languages".
    if (!m_languages.isEmpty())
        transcription.insert(QStringLiteral("languages"), stringArray(m_languages));
    if (!m_vocabulary.isEmpty())
        transcription.insert(QStringLiteral("keywords"), stringArray(m_vocabulary));
    const QJsonObject format{{QStringLiteral("type"), QStringLiteral("audio/pcm")}, {QStringLiteral("rate"), 24000}};
    // Turn detection is written as an explicit null, which is not the same in JSON as leaving the
    // key out. The format is fixed at a rate of 24000, so audio sent in this session has to have
    // that rate.
    const QJsonObject input{{QStringLiteral("format"), format},
                            {QStringLiteral("transcription"), transcription},
                            {QStringLiteral("turn_detection"), QJsonValue(QJsonValue::Null)}};
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("transcription")},
                       {QStringLiteral("audio"), QJsonObject{{QStringLiteral("input"), input}}}};
}

} // namespace quenmar
