/*
 * Runs the layer check on a small module written to disk and compares what it reports, word for
 * word. Each case names a table and a few files; the fixture lays those files over a shared set,
 * writes the table between lines of prose and calls check() on the result. Expected messages carry
 * placeholders that are filled with the temporary paths before the comparison. A separate test
 * looks at the counts for a module without faults.
 */
#include "LayerCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace quenmar::layercheck;

namespace {

const std::string header = "<!-- layers:begin -->\n| Folder | Widgets | May include |\n|---|---|---|\n";
const std::string footer = "<!-- layers:end -->\n";

// A small module: a palette under the kit, an area whose views sit in a subfolder of their own.
const std::string layered = header + "| `Kit/Palette` | no | — |\n"
                                     "| `Kit` | yes | `Kit/Palette` |\n"
                                     "| `Account` | no | `Kit/Palette` |\n"
                                     "| `Account/Views` | yes | `Account`, `Kit` |\n" +
                            footer;
// Each of the four cross-folder includes joins a different pair of folders. The controller's
// include of its own header must be passed over, and its spaced `#  include` must be recognised.
const std::map<std::string, std::string> layeredFiles{
    {"Kit/Palette/Palette.h", "#pragma once\n#include <QColor>\n"},
    {"Kit/Label.h", "#include \"QuenmarNative/Kit/Palette/Palette.h\"\n#include <QLabel>\n"},
    {"Account/Controller.cpp", "#include \"QuenmarNative/Account/Controller.h\"\n#include <QString>\n"
                               "  #  include \"QuenmarNative/Kit/Palette/Palette.h\"\n#include <QGuiApplication>\n"},
    {"Account/Controller.h", "#pragma once\n"},
    {"Account/Views/Page.cpp", "#include \"QuenmarNative/Account/Controller.h\"\n#include \"QuenmarNative/Kit/Label.h\"\n"
                               "#include <QtWidgets/QPushButton>\n"},
};

// The failures are listed in the order check() finds them: the table first, then the sources by
// path, then stale entries of the short list.
struct Case
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    std::string table;
    std::map<std::string, std::string> files; // replace or add to the layered module's files
    std::vector<std::string> failures;        // {module} and {table} stand for the fixture's paths
};

// Google Test finds this through the argument's namespace and prints the name in its messages;
// without it a failing case would show as raw bytes.
void PrintTo(const Case &testCase, std::ostream *out)
{
    *out << testCase.name;
}

const Case cases[] = {
    {"AllowedIncludesPass", layered, {}, {}},
    {"ForbiddenIncludeNamesFileAndLine",
     layered,
     {{"Account/Controller.cpp", "#include <QString>\n\n#include \"QuenmarNative/Kit/Label.h\"\n"}},
     {"{module}/Account/Controller.cpp:3: Account may not include Kit (the layer table in {table} allows: Kit/Palette)"}},
    {"SubfolderIsNotItsParent",
     layered,
     {{"Kit/Palette/Palette.h", "#include \"QuenmarNative/Kit/Label.h\"\n"}},
     {"{module}/Kit/Palette/Palette.h:1: Kit/Palette may not include Kit (the layer table in {table} allows: nothing)"}},
    {"FolderMissingFromTable",
     layered,
     {{"Meetings/Notes.cpp", "#include \"QuenmarNative/Kit/Label.h\"\n"}},
     {"{module}/Meetings: a folder with sources that the layer table in {table} does not list"}},
    {"RowsNamingNoFolder",
     header + "| `Kit/Palette` | no | — |\n| `Kit` | yes | `Kit/Palette`, `Base` |\n| `Account` | no | `Kit/Palette` |\n"
              "| `Account/Views` | yes | `Account`, `Kit` |\n| `Window` | yes | `Kit` |\n" + footer,
     {},
     {"{table}:7: `Kit` may include `Base`, which has no row in the table",
      "{table}:10: the layer table names `Window`, which is not a folder of {module}"}},
    {"CycleInTable",
     header + "| `Kit/Palette` | no | — |\n| `Kit` | yes | `Kit/Palette`, `Account/Views` |\n| `Account` | no | `Kit/Palette` |\n"
              "| `Account/Views` | yes | `Account`, `Kit` |\n" + footer,
     {},
     {"{table}: the layer table has a cycle: Account/Views -> Kit -> Account/Views"}},
    {"LogicRowListsViews",
     header + "| `Kit/Palette` | no | — |\n| `Kit` | yes | `Kit/Palette` |\n| `Account` | no | `Kit/Palette`, `Kit` |\n"
              "| `Account/Views` | yes | `Account`, `Kit` |\n" + footer,
     {},
     {"{table}:8: `Account` holds no widgets and may not include `Kit`, which does"}},
    {"WidgetHeaderInLogicFolder",
     layered,
     {{"Account/Controller.cpp", "#include <QWidget>\n#include <QtWidgets/QLabel>\n#include <QtWidgets>\n#include <qwidget.h>\n"
                                 "#include <QPainter>\n#include <QtGui/QColor>\n"}},
     {"{module}/Account/Controller.cpp:1: Account holds no widgets (the layer table in {table}) and may not include <QWidget>",
      "{module}/Account/Controller.cpp:2: Account holds no widgets (the layer table in {table}) and may not include <QtWidgets/QLabel>",
      "{module}/Account/Controller.cpp:3: Account holds no widgets (the layer table in {table}) and may not include <QtWidgets>",
      "{module}/Account/Controller.cpp:4: Account holds no widgets (the layer table in {table}) and may not include <qwidget.h>"}},
    {"MalformedTable",
     header + "| `Kit/Palette` | no | — |\n| `Kit` | maybe | `Kit/Palette` |\n| `Kit/Palette` | no | — |\nKit: yes\n",
     {},
     {"{table}:7: the Widgets cell of `Kit` is yes or no", "{table}:8: `Kit/Palette` has a second row",
      "{table}:9: not a row of the layer table", "{table}:11: not a row of the layer table",
      "{table}: the layer table does not end (the line <!-- layers:end --> is missing)",
      "{module}/Account: a folder with sources that the layer table in {table} does not list",
      "{module}/Account/Views: a folder with sources that the layer table in {table} does not list",
      "{module}/Kit: a folder with sources that the layer table in {table} does not list"}},
    // Outside the model's folders only the listed files include the model; a listed file that no
    // longer does leaves the list.
    {"ModelIncludedOnlyByListedFiles",
     header + "| `Kit/Palette` | no | — |\n| `Kit` | yes | `Kit/Palette` |\n| `Account` | no | `Kit/Palette` |\n"
              "| `Model` | no | `Account` |\n| `Account/Views` | yes | `Account`, `Kit`, `Model` |\n"
              "| `Window` | yes | `Model` |\n" + footer +
         "<!-- model-includers:begin -->\n- `Account/Views/Listed.cpp`\n- `Account/Views/Gone.cpp`\n"
         "<!-- model-includers:end -->\n",
     {{"Model/AppModel.h", "#pragma once\n"},
      {"Model/AppModel.cpp", "#include \"QuenmarNative/Model/AppModel.h\"\n"},
      {"Window/Window.cpp", "#include \"QuenmarNative/Model/AppModel.h\"\n"},
      {"Account/Views/Listed.cpp", "#include \"QuenmarNative/Model/AppModel.h\"\n"},
      {"Account/Views/Gone.cpp", "#include \"QuenmarNative/Account/Controller.h\"\n"},
      {"Account/Views/Page.cpp", "#include \"QuenmarNative/Account/Controller.h\"\n#include \"QuenmarNative/Kit/Label.h\"\n"
                                 "#include <QtWidgets/QPushButton>\n#include \"QuenmarNative/Model/AppModel.h\"\n"}},
     {"{module}/Account/Views/Page.cpp:4: includes Model/AppModel.h, the whole application; a page sees the host of its "
      "family (the short list in {table} names the files that still may)",
      "{table}:15: `Account/Views/Gone.cpp` no longer includes Model/AppModel.h; take it off the list"}},
};

std::string substituted(std::string text, const std::string &module, const std::string &table)
{
    // The search goes on behind the inserted value, so a path that itself held the placeholder
    // could not loop for ever.
    for (const auto &[key, value] : {std::pair{std::string("{module}"), module}, std::pair{std::string("{table}"), table}})
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

// Each check writes the layered module, with a case's files over it, and its table into a folder of its own.
class LayerCheckTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the new name over the six X's, so it needs a writable buffer.
        std::string pattern = (fs::temp_directory_path() / "layer-check-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // The folder must bear this name: check() takes the include prefix from it, and the
        // sources above begin theirs with "QuenmarNative/".
        module = root / "QuenmarNative";
        table = root / "architecture.md";
    }
    void TearDown() override { fs::remove_all(root); }

    // The files always go to `module`; `moduleArgument` is only how that folder is spelled for
    // check().
    Report run(const std::string &tableText, const std::map<std::string, std::string> &overrides, const fs::path &moduleArgument)
    {
        auto files = layeredFiles;
        // An override replaces the whole file, so the shared includes of that file are gone for
        // the case.
        for (const auto &[path, text] : overrides)
            files[path] = text;
        for (const auto &[path, text] : files)
            write(module / path, text);
        // Prose on both sides shows that text outside the markers is passed over.
        write(table, "# Architecture\n\n" + tableText + "\nMore prose.\n");
        return check(moduleArgument, table, QUENMAR_WIDGETS_DIR);
    }

    static void write(const fs::path &path, const std::string &text)
    {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is written out
        // before check() reads it.
        std::ofstream(path) << text;
    }

    fs::path root;
    fs::path module;
    fs::path table;
};

class LayerTableTest : public LayerCheckTest, public testing::WithParamInterface<Case>
{
};

TEST_P(LayerTableTest, ReportsExactlyTheFaults)
{
    const auto &testCase = GetParam();
    const auto report = run(testCase.table, testCase.files, module);

    std::vector<std::string> expected;
    for (const auto &failure : testCase.failures)
        expected.push_back(substituted(failure, module.string(), table.string()));
    // Whole lists are compared, so an extra, missing or reordered failure fails the case.
    EXPECT_EQ(report.failures, expected);
}

INSTANTIATE_TEST_SUITE_P(Tables, LayerTableTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });

// The module's name comes from its folder even when given with a trailing slash.
TEST_F(LayerCheckTest, CountsTheFoldersAndEdgesItChecked)
{
    const auto report = run(layered, {}, root / "QuenmarNative/");

    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.folders, 4);
    // Kit -> Kit/Palette, Account -> Kit/Palette, Account/Views -> Account and -> Kit; own-folder includes do not count.
    EXPECT_EQ(report.edges, 4);
    // Equal to the edges only because no pair of folders is joined by two lines here; a second one
    // would raise this count alone.
    EXPECT_EQ(report.includes, 4);
}

} // namespace
