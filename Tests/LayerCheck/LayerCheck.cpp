/*
 * Holds a module's `#include` lines to a table of folders kept in a text document, and gathers
 * each breach as text instead of stopping at the first. check() gets the rows from readTable(),
 * turns them into a graph, looks for cycles with cyclesOf() and wayRound(), and then reads the
 * sources line by line. All failures share one vector, in the order they are found. The text
 * helpers return views into the line being read, so what outlives a line is copied into a
 * std::string.
 */
#include "LayerCheck.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string_view>

namespace quenmar::layercheck {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view beginMarker = "<!-- layers:begin -->";
constexpr std::string_view endMarker = "<!-- layers:end -->";
constexpr std::string_view includersBegin = "<!-- model-includers:begin -->";
constexpr std::string_view includersEnd = "<!-- model-includers:end -->";

// The result points into `text` and lives no longer than it. Carriage returns go too, so a
// document with Windows line ends still matches the markers.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A table cell's folder name, with or without its code quotes.
std::string folderName(std::string_view cell)
{
    cell = trimmed(cell);
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`')
        cell = trimmed(cell.substr(1, cell.size() - 2));
    return std::string(cell);
}

// Splits the cell at its commas: "`Kit/Palette`, `Base`" gives Kit/Palette and Base. A lone dash,
// or nothing between two commas, adds no folder, so the cell "—" gives an empty list.
std::vector<std::string> folderList(std::string_view cell)
{
    std::vector<std::string> folders;
    while (!cell.empty()) {
        const auto comma = cell.find(',');
        const auto name = folderName(cell.substr(0, comma));
        if (!name.empty() && name != "—" && name != "-")
            folders.push_back(name);
        // With no comma left the rest becomes empty, which ends the loop; npos + 1 would wrap to 0
        // and read the same cell for ever.
        cell = comma == std::string_view::npos ? std::string_view{} : cell.substr(comma + 1);
    }
    return folders;
}

std::string joined(const std::vector<std::string> &names, std::string_view separator)
{
    std::string text;
    for (const auto &name : names)
        text += (text.empty() ? "" : std::string(separator)) + name;
    return text;
}

// `#include "name"` or `#include <name>`: the name and whether it was quoted.
bool includedName(std::string_view line, std::string &name, bool &quoted)
{
    // Spaces may stand before and after the `#`, as the preprocessor allows, and text behind the
    // closing quote is ignored. `name` and `quoted` hold a result only when this returns true.
    line = trimmed(line);
    if (line.empty() || line.front() != '#')
        return false;
    line = trimmed(line.substr(1));
    if (!line.starts_with("include"))
        return false;
    line = trimmed(line.substr(7));
    if (line.empty() || (line.front() != '"' && line.front() != '<'))
        return false;
    quoted = line.front() == '"';
    const auto close = line.find(quoted ? '"' : '>', 1);
    if (close == std::string_view::npos)
        return false;
    name = std::string(line.substr(1, close - 1));
    return true;
}

// A bare name is looked up in the directory listing, so <qwidget.h> counts when that file is
// there. A name with a slash counts only under QtWidgets/: <QtGui/QColor> does not.
bool isWidgetHeader(const std::string &name, const std::set<std::string> &widgetHeaders)
{
    if (name == "QtWidgets" || name.starts_with("QtWidgets/"))
        return true;
    return name.find('/') == std::string::npos && widgetHeaders.contains(name);
}

// The strongly connected components of more than one folder (Tarjan).
std::vector<std::vector<std::string>> cyclesOf(const std::map<std::string, std::vector<std::string>> &graph)
{
    // `index` is the order of the first visit and `low` the smallest index known to be reachable
    // through folders still on the stack. A folder whose two numbers stay equal is the first
    // visited of its component, and the component is that folder and everything above it on the
    // stack.
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    std::vector<std::vector<std::string>> cycles;
    int next = 0;
    std::function<void(const std::string &)> visit = [&](const std::string &folder) {
        index[folder] = low[folder] = next++;
        stack.push_back(folder);
        onStack.insert(folder);
        // Each target needs its own entry in the graph, as at() throws otherwise; check() adds
        // only edges to folders that have a row.
        for (const auto &to : graph.at(folder)) {
            if (!index.contains(to)) {
                visit(to);
                low[folder] = std::min(low[folder], low[to]);
            } else if (onStack.contains(to)) {
                // A folder already off the stack belongs to a finished component and must not
                // lower `low`, or separate components would run together.
                low[folder] = std::min(low[folder], index[to]);
            }
        }
        // With Kit -> Account/Views and Account/Views -> Kit, a visit that begins at Account/Views
        // with index 2 gives Kit index 3 and low 2. Kit returns here, and Account/Views then pops
        // both.
        if (low[folder] != index[folder])
            return;
        std::vector<std::string> component;
        std::string member;
        do {
            member = stack.back();
            stack.pop_back();
            onStack.erase(member);
            component.push_back(member);
        } while (member != folder);
        // A single folder is no cycle, as check() drops edges from a folder to itself. Sorting
        // frees the message from the visiting order.
        if (component.size() > 1) {
            std::sort(component.begin(), component.end());
            cycles.push_back(component);
        }
    };
    for (const auto &[folder, edges] : graph)
        if (!index.contains(folder))
            visit(folder);
    return cycles;
}

// One concrete way round a component, shortest from its first folder: "A -> B -> A".
std::string wayRound(const std::vector<std::string> &component, const std::map<std::string, std::vector<std::string>> &graph)
{
    // Searches breadth-first, so the first edge that leads back to the start closes a shortest
    // way. Folders outside the component are passed over, as no way back leads through them.
    const std::set<std::string> members(component.begin(), component.end());
    const auto &start = component.front();
    std::map<std::string, std::string> cameFrom;
    std::deque<std::string> queue{start};
    while (!queue.empty()) {
        const auto folder = queue.front();
        queue.pop_front();
        for (const auto &to : graph.at(folder)) {
            if (to == start) {
                std::vector<std::string> path{start};
                // `cameFrom` leads backwards, so each step goes in just after the start, which
                // leaves the path in forward order.
                for (auto at = folder; at != start; at = cameFrom[at])
                    path.insert(path.begin() + 1, at);
                path.push_back(start);
                return joined(path, " -> ");
            }
            if (members.contains(to) && !cameFrom.contains(to)) {
                cameFrom[to] = folder;
                queue.push_back(to);
            }
        }
    }
    return joined(component, ", ");
}

// The list's rows are "- `Folder/File.cpp`".
void readIncluders(const fs::path &tableFile, Table &table, std::vector<std::string> &failures)
{
    // The file is read again from its top, so the list may stand before or after the layer table.
    std::ifstream in(tableFile);
    bool inside = false;
    std::string text;
    for (int lineNumber = 1; std::getline(in, text); ++lineNumber) {
        const auto line = trimmed(text);
        if (line == includersBegin) {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        if (line == includersEnd)
            return;
        if (line.empty())
            continue;
        if (!line.starts_with("- ")) {
            failures.push_back(tableFile.string() + ":" + std::to_string(lineNumber) +
                               ": not a row of the model's includers (- `Folder/File.cpp`)");
            continue;
        }
        table.modelIncluders.push_back({folderName(line.substr(2)), lineNumber});
    }
    if (inside)
        failures.push_back(tableFile.string() + ": the list of the model's includers does not end (the line " +
                           std::string(includersEnd) + " is missing)");
}

bool inModelFolder(const std::string &folder)
{
    // The added slash lets only true subfolders match: Model/Parts does, ModelTools does not.
    for (const auto &own : modelFolders)
        if (folder == own || folder.starts_with(own + "/"))
            return true;
    return false;
}

} // namespace

// A faulty row is reported and left out while reading goes on, so one run shows the faults of the
// whole table. The rows returned have distinct folder names.
Table readTable(const fs::path &tableFile, std::vector<std::string> &failures)
{
    Table table;
    std::ifstream in(tableFile);
    if (!in) {
        failures.push_back(tableFile.string() + ": cannot be read");
        return table;
    }
    const auto place = [&](int line) { return tableFile.string() + ":" + std::to_string(line) + ": "; };
    bool inside = false, ended = false;
    std::set<std::string> seen;
    std::string text;
    for (int lineNumber = 1; std::getline(in, text); ++lineNumber) {
        const auto line = trimmed(text);
        if (line == beginMarker) {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        if (line == endMarker) {
            ended = true;
            break;
        }
        if (line.empty())
            continue;
        if (line.front() != '|' || line.back() != '|') {
            failures.push_back(place(lineNumber) + "not a row of the layer table");
            continue;
        }
        std::vector<std::string_view> cells;
        // The line ends in a bar, so each round finds one and the text runs out just after the
        // last. "| `Kit` | yes | — |" gives three cells; a bar on its own gives none and fails the
        // count below.
        for (auto rest = line.substr(1); !rest.empty();) {
            const auto bar = rest.find('|');
            cells.push_back(trimmed(rest.substr(0, bar)));
            rest = rest.substr(bar + 1);
        }
        if (cells.size() != 3) {
            failures.push_back(place(lineNumber) + "a layer row has three cells: | Folder | Widgets | May include |");
            continue;
        }
        if (cells[0] == "Folder" || cells[0].find_first_not_of("-: ") == std::string_view::npos)
            continue; // the heading and its rule
        Layer layer{folderName(cells[0]), cells[1] == "yes", folderList(cells[2]), lineNumber};
        // The name is marked as seen only once the Widgets cell is valid, so a row refused for
        // that cell does not turn a later good row into a second one.
        if (cells[1] != "yes" && cells[1] != "no")
            failures.push_back(place(lineNumber) + "the Widgets cell of `" + layer.folder + "` is yes or no");
        else if (!seen.insert(layer.folder).second)
            failures.push_back(place(lineNumber) + "`" + layer.folder + "` has a second row");
        else
            table.layers.push_back(std::move(layer));
    }
    readIncluders(tableFile, table, failures);
    if (!inside)
        failures.push_back(tableFile.string() + ": no layer table (the line " + std::string(beginMarker) + " is missing)");
    else if (!ended)
        failures.push_back(tableFile.string() + ": the layer table does not end (the line " + std::string(endMarker) +
                           " is missing)");
    return table;
}

// `moduleDir` must exist, as walking it throws otherwise. An unreadable table only adds a failure,
// and the folders with sources are then reported as not listed.
Report check(const fs::path &moduleDir, const fs::path &tableFile, const fs::path &widgetsIncludeDir)
{
    Report report;
    auto &failures = report.failures;
    const auto table = readTable(tableFile, failures);
    const auto tableName = tableFile.string();

    // The map points into `table.layers`, which is const and outlives it. It is filled before the
    // rows are judged, because a row may name a folder whose own row comes later.
    std::map<std::string, const Layer *> layers;
    std::map<std::string, std::vector<std::string>> graph;
    for (const auto &layer : table.layers)
        layers[layer.folder] = &layer;
    for (const auto &layer : table.layers) {
        const auto place = tableName + ":" + std::to_string(layer.line) + ": ";
        if (!fs::is_directory(moduleDir / layer.folder))
            failures.push_back(place + "the layer table names `" + layer.folder + "`, which is not a folder of " +
                               moduleDir.string());
        auto &edges = graph[layer.folder];
        for (const auto &to : layer.mayInclude) {
            // The order of these tests matters: at() is reached only for a folder with a row.
            // Refused edges stay out of the graph, so the cycle search sees only those that
            // passed.
            if (!layers.contains(to))
                failures.push_back(place + "`" + layer.folder + "` may include `" + to + "`, which has no row in the table");
            // Logic never reaches a widget, not even through a folder of views.
            else if (!layer.widgets && layers.at(to)->widgets)
                failures.push_back(place + "`" + layer.folder + "` holds no widgets and may not include `" + to +
                                   "`, which does");
            else if (to != layer.folder)
                edges.push_back(to);
        }
    }

    for (const auto &cycle : cyclesOf(graph))
        failures.push_back(tableName + ": the layer table has a cycle: " + wayRound(cycle, graph));

    std::set<std::string> widgetHeaders;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(widgetsIncludeDir, error))
        if (!entry.is_directory())
            widgetHeaders.insert(entry.path().filename().string());
    if (widgetHeaders.empty())
        failures.push_back(widgetsIncludeDir.string() + ": no Qt Widgets headers there");

    // A trailing slash leaves an empty file name, so the parent is taken: /src/QuenmarNative/ and
    // /src/QuenmarNative both give the prefix "QuenmarNative/".
    auto module = moduleDir.lexically_normal();
    if (module.filename().empty())
        module = module.parent_path();
    const auto modulePrefix = module.filename().string() + "/";

    std::vector<fs::path> sources;
    for (const auto &entry : fs::recursive_directory_iterator(moduleDir))
        if (entry.is_regular_file() && (entry.path().extension() == ".h" || entry.path().extension() == ".cpp"))
            sources.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the report the same from run to run.
    std::sort(sources.begin(), sources.end());

    std::map<std::string, int> listed; // the short list's files, and whether each still includes the model
    for (const auto &entry : table.modelIncluders)
        listed[entry.file] = 0;
    const std::string wholeModel = modulePrefix + modelHeader;

    std::set<std::string> folders;
    std::set<std::pair<std::string, std::string>> edges;
    for (const auto &source : sources) {
        const auto folder = source.parent_path().lexically_relative(moduleDir).generic_string();
        if (folder == ".") {
            failures.push_back(source.string() + ": a source beside the module's folders belongs to no layer");
            continue;
        }
        if (folders.insert(folder).second && !layers.contains(folder))
            failures.push_back((moduleDir / folder).string() + ": a folder with sources that the layer table in " + tableName +
                               " does not list");
        const auto found = layers.find(folder);
        // Null for a folder without a row: its includes are still counted, but not judged against
        // a layer.
        const Layer *layer = found == layers.end() ? nullptr : found->second;

        std::ifstream in(source);
        std::string text, name;
        bool quoted = false;
        for (int lineNumber = 1; std::getline(in, text); ++lineNumber) {
            if (!includedName(text, name, quoted))
                continue;
            const auto place = source.string() + ":" + std::to_string(lineNumber) + ": ";
            // This does not replace the layer check: the same line goes on to it below, so a
            // listed file still needs a row that allows the model's folder.
            if (quoted && name == wholeModel && !inModelFolder(folder)) {
                const auto file = source.lexically_relative(moduleDir).generic_string();
                if (const auto entry = listed.find(file); entry != listed.end())
                    ++entry->second;
                else
                    failures.push_back(place + "includes " + modelHeader + ", the whole application; a page sees the host " +
                                       "of its family (the short list in " + tableName + " names the files that still may)");
            }
            if (quoted && name.starts_with(modulePrefix)) {
                // For "QuenmarNative/Kit/Palette/Palette.h" the prefix has 14 characters and the
                // last slash is at 25, so the target is the 11 characters "Kit/Palette". In
                // "QuenmarNative/Main.h" the last slash is the prefix's own, at 13: the header is
                // in no folder and is passed over.
                const auto slash = name.rfind('/');
                if (slash < modulePrefix.size())
                    continue;
                const auto to = name.substr(modulePrefix.size(), slash - modulePrefix.size());
                if (to == folder)
                    continue;
                ++report.includes;
                edges.insert({folder, to});
                // Names are compared whole, so leave to include Kit does not extend to
                // Kit/Palette.
                if (layer && std::find(layer->mayInclude.begin(), layer->mayInclude.end(), to) == layer->mayInclude.end())
                    failures.push_back(place + folder + " may not include " + to + " (the layer table in " + tableName +
                                       " allows: " + (layer->mayInclude.empty() ? "nothing" : joined(layer->mayInclude, ", ")) +
                                       ")");
            } else if (!quoted && layer && !layer->widgets && isWidgetHeader(name, widgetHeaders)) {
                failures.push_back(place + folder + " holds no widgets (the layer table in " + tableName +
                                   ") and may not include <" + name + ">");
            }
        }
    }
    // A count of 0 means that no source read above matched the entry, which also catches a file
    // that was deleted or renamed.
    for (const auto &entry : table.modelIncluders)
        if (listed.at(entry.file) == 0)
            failures.push_back(tableName + ":" + std::to_string(entry.line) + ": `" + entry.file + "` no longer includes " +
                               modelHeader + "; take it off the list");
    report.folders = int(folders.size());
    report.edges = int(edges.size());
    return report;
}

} // namespace quenmar::layercheck
