// Arbitrary text through what the account client reads from outside: origins, sign-in callbacks,
// retry advice, error bodies, session documents, the preference, note and team documents, the
// shared-note drafts and the note merges. The first byte picks the reader. Each may refuse its input only with its sentence, and
// what it accepts must hold its promise: a document written back reads back equal, and a merge
// either validates or names its conflict.
#include <QuenmarCore/History/SavedTranscript.h>
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarSync/BrowserSignInRequest.h>
#include <QuenmarSync/SyncHTTPFailure.h>
#include <QuenmarSync/SyncMerge.h>
#include <QuenmarSync/SyncNoteDocument.h>
#include <QuenmarSync/SyncOrigin.h>
#include <QuenmarSync/SyncPreferences.h>
#include <QuenmarSync/SyncSession.h>
#include <QuenmarSync/SyncTeam.h>
#include <QuenmarSync/SyncTeamDraft.h>

#include <cmath>
#include <cstdlib>

using namespace quenmar;

namespace {

const Date now = Date::fromUnixSeconds(1772359200);

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const BrowserSignInRequest &signIn()
{
    static const BrowserSignInRequest request([](qsizetype count) -> std::optional<QByteArray> {
        return QByteArray(count, 'k');
    });
    return request;
}

// Decodes, validates with `check`, and writes back: the bytes written read back as an equal
// document. Only decoding errors and the documents' sentences may refuse.
template<typename T, typename Check>
void document(const QByteArray &bytes, Check check)
{
    T value;
    try {
        value = T::readJson(Json::parse(bytes).root());
    } catch (const DecodingError &) {
        return;
    }
    require(T::readJson(Json::parse(Json::write(value)).root()) == value);
    try {
        check(value);
    } catch (const NativeIssue &) {
    }
}

// Three note contents separated by U+001E; a merge of valid copies validates or names a conflict.
void merges(const QByteArray &bytes, bool rebase)
{
    QList<QByteArray> parts = bytes.split('\x1e');
    while (parts.size() < 3)
        parts.append(parts.last());
    QList<SyncNoteContent> copies;
    for (qsizetype i = 0; i < 3; ++i) {
        try {
            copies.append(SyncNoteContent::readJson(Json::parse(parts[i]).root()));
        } catch (const DecodingError &) {
            return;
        }
    }
    const QList<SyncNoteContent> before = copies;
    try {
        const SyncNoteContent result = rebase ? SyncMerge::localChanges(copies[0], copies[1], copies[2])
                                              : SyncMerge::note(copies[0], copies[1], copies[2]);
        result.validate(); // throws nothing: a merge returns only what validates
    } catch (const NativeIssue &) {
    } catch (const SyncMerge::Conflict &conflict) {
        require(!rebase && !conflict.field().isEmpty());
    }
    require(copies == before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const QString text = QString::fromUtf8(bytes);
    switch (data[0] % 16) {
    case 0:
        try {
            const SyncOrigin origin(text);
            require(origin.url().isValid() && !origin.url().host().isEmpty() && origin.url().path().isEmpty());
            require(SyncOrigin(origin.absoluteString()) == origin);
        } catch (const NativeIssue &) {
        }
        break;
    case 1:
        try {
            const QString code = signIn().code(text);
            require(BrowserSignInRequest::validCode(code));
        } catch (const NativeIssue &) {
        } catch (const CancellationError &) {
        }
        break;
    case 2: {
        const auto seconds = SyncHTTPFailure::retryAfter(text, now);
        require(seconds && std::isfinite(*seconds) && *seconds >= 0);
        break;
    }
    case 3:
        if (const auto code = SyncHTTPFailure::code(bytes))
            require(!code->isEmpty() && code->size() <= 40);
        break;
    case 5:
        document<SyncPreferenceDocument>(bytes, [](const SyncPreferenceDocument &d) { d.validate(); });
        break;
    case 6:
        document<SyncNoteContent>(bytes, [](const SyncNoteContent &c) { c.validate(); });
        break;
    case 7:
        document<SyncNoteDocument>(bytes, [](const SyncNoteDocument &d) {
            d.validate();
            try {
                const SavedTranscript restored = d.restoredTranscript();
                require(restored.id == d.id && restored.imported);
            } catch (const NativeIssue &) {
                require(d.deletedAt.has_value());
            }
        });
        break;
    case 8:
        document<SyncNotePage>(bytes, [](const SyncNotePage &p) { p.validate(std::nullopt); });
        break;
    case 9:
        document<SyncNoteSearchPage>(bytes, [](const SyncNoteSearchPage &p) { p.validate(p.page); });
        break;
    case 10:
        merges(bytes, false);
        break;
    case 11:
        merges(bytes, true);
        break;
    case 12:
        document<SyncTeam>(bytes, [](const SyncTeam &t) {
            t.validate();
            require(!t.members.isEmpty() && t.members.size() <= 50 && t.invites.size() <= 50);
            require(t.noteCount >= 0 && t.noteCount <= 500 && t.storedBytes >= 0);
        });
        break;
    case 13:
        document<SyncTeamDraft>(bytes, [](const SyncTeamDraft &d) {
            const QString key = d.key();
            require(key.size() == 64 && std::all_of(key.begin(), key.end(), [](QChar c) {
                        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
                    }));
            require(SyncTeamDraft::over(d.owner, d.teamID, d.base).changed() == false);
            (void)d.value(); // carries the formatting over, or drops it, without failing
            d.validate(d.owner, d.teamID, d.base.id);
            require(!d.base.deletedAt && d.title.size() <= 200 && d.notes.size() <= 100'000);
        });
        break;
    case 4:
        try {
            const auto session = Json::decode<SyncSession>(bytes);
            try {
                session.validate(false, now);
                require(session.user.email.contains(u'@'));
            } catch (const NativeIssue &) {
            }
        } catch (const DecodingError &) {
        }
        break;
    default:
        break;
    }
    return 0;
}
