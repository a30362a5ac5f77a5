#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The desktop module's layers: which folder may include which, and which may hold widgets. The
// table lives in the architecture document; this reads it and holds the module's includes to it.
namespace quenmar::layercheck {

struct Layer
{
    std::string folder; // relative to the module folder; a subfolder is a layer of its own
    bool widgets = false;
    std::vector<std::string> mayInclude;
    int line = 0;
};

struct Table
{
    std::vector<Layer> layers;
};

struct Report
{
    std::vector<std::string> failures;
    int folders = 0;
    int edges = 0;    // distinct folder-to-folder includes
    int includes = 0; // include lines that cross a folder
};

// Reads the table between `<!-- layers:begin -->` and `<!-- layers:end -->`; a malformed row is a
// failure with its line.
Table readTable(const std::filesystem::path &tableFile, std::vector<std::string> &failures);

// Checks every .h and .cpp under `moduleDir` against the table; the widget headers are the file
// names in `widgetsIncludeDir`.
Report check(const std::filesystem::path &moduleDir, const std::filesystem::path &tableFile,
             const std::filesystem::path &widgetsIncludeDir);

} // namespace quenmar::layercheck
