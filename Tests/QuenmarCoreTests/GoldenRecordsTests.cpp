#include <TestSupport/GoldenRecords.h>

#include <QFile>

#include <gtest/gtest.h>

using namespace quenmar;

// The stored form of every fixture, byte for byte, as the golden files hold it.
TEST(GoldenRecords, BytesMatchTheGoldenFiles)
{
    for (const auto &[name, bytes] : GoldenRecords::all()) {
        QFile file(QStringLiteral(QUENMAR_GOLDEN_DIR "/") + name + QStringLiteral(".json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name);
        EXPECT_EQ(bytes, file.readAll()) << qPrintable(name);
    }
}
