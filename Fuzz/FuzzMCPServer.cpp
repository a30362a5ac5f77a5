// Arbitrary bytes on the history server's standard input: framed into lines and answered by the
// server over a small in-memory history. Every reply must be one JSON-RPC object within the reply
// cap, with a result or an error, and must never hold a line feed.
#include <QuenmarCore/Support/JsonValue.h>
#include <QuenmarMCP/MCPFramer.h>
#include <QuenmarMCP/MCPServer.h>

#include <cstdlib>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QList<SavedTranscript> history()
{
    SavedTranscript dictation;
    dictation.id = QUuid::fromString(u"00000003-5EED-4A11-9B00-C0FFEE000000"_s);
    dictation.createdAt = Date{789900000.125};
    dictation.text = u"Project update\nThe draft is ready for review. Caf\u00E9 \U0001F44D\U0001F3FD e\u0301"_s;
    dictation.title = dictation.text.left(20);
    dictation.rawText = u"project update the draft is ready"_s;
    dictation.dictationSummary = DictationSummary{u"Ready."_s, DictationSummary::digest(dictation.text), u"m"_s, Date{789900060}};
    SavedTranscript meeting = dictation;
    meeting.id = QUuid::fromString(u"00000001-5EED-4A11-9B00-C0FFEE000000"_s);
    meeting.mode = CaptureMode::meeting;
    meeting.dictationSummary.reset();
    meeting.notes = u"Follow up / finance"_s;
    return {dictation, meeting};
}

void checkReply(const QByteArray &reply)
{
    require(reply.size() <= MCPServer::maximumReplyBytes && !reply.contains('\n'));
    const Json::Document parsed = Json::parse(reply);
    const Json::Value &root = parsed.root();
    require(root.kind() == Json::Value::Kind::object);
    const std::optional<Json::Value> version = root.member("jsonrpc"_L1);
    require(version && version->toString() == u"2.0"_s);
    require(root.member("result"_L1).has_value() != root.member("error"_L1).has_value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QList<SavedTranscript> saved = history();
    MCPServer server([] { return saved; });
    // Opened first, so that the tools are reached too.
    server.receive(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"f","version":"1"}}})");
    server.receive(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    MCPFramer framer;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The first byte cuts the input into chunks of its size, as reads of a pipe would.
    const qsizetype step = size == 0 ? 1 : qsizetype(data[0] % 64) + 1;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        framer.append(bytes.sliced(at, std::min(step, bytes.size() - at)), [&](const QByteArray &line) {
            if (const std::optional<QByteArray> reply = server.receive(line))
                checkReply(*reply);
        });
    }
    return 0;
}
