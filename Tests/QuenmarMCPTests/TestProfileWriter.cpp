// Writes the fixture profile the assistant-client test connects to, and prints what it holds:
// {"folder": ..., "longId": ..., "longText": ...}.
#include "MCPTesting.h"

#include <QuenmarCore/Support/JsonWriter.h>
#include <QuenmarCore/Support/TextUnits.h>

#include <QJsonObject>

#include <cstdio>

using namespace quenmar;
using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: quenmar-mcp-test-profile <folder>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // 20,000 characters over several pages, some of them of several code points.
    QString text;
    for (int i = 0; text.size() < 30000; ++i)
        text += u"Line "_s + QString::number(i) + u": caf\u00E9 \U0001F44D\U0001F3FD e\u0301 / \"quoted\"\n"_s;
    text = Text::graphemePrefix(text, 20000);
    QList<SavedTranscript> history = MCPTesting::fixtureHistory();
    history.append(MCPTesting::dictation(99, 789999999, text));
    if (!MCPTesting::writeProfile(folder, history)) {
        std::fputs("the profile could not be written\n", stderr);
        return 1;
    }
    const QByteArray out = Json::write(QJsonObject{
        {u"folder"_s, folder}, {u"longId"_s, Json::uuidText(history.last().id)}, {u"longText"_s, text}});
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
