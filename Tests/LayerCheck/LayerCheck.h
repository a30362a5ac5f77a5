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

// A file outside the model's own folders that may still include the whole application model.
struct WideInclude
{
    std::string file; // relative to the module folder
    int line = 0;
};

struct Table
{
    std::vector<Layer> layers;
    std::vector<WideInclude> modelIncluders;
};

// The application model's header, and the folders that include it freely: the model, the
// application that makes it and the window that lays the pages out. Everyone else sees a host.
inline constexpr const char *modelHeader = "Model/AppModel.h";
inline const std::vector<std::string> modelFolders{"Model", "App", "Window"};

struct Report
{
    std::vector<std::string> failures;
    int folders = 0;
    int edges = 0;    // distinct folder-to-folder includes
    int includes = 0; // include lines that cross a folder
};

// Reads the table between `<!-- layers:begin -->` and `<!-- layers:end -->`, and the short list of
// files that may still include the model's header between `<!-- model-includers:begin -->` and
// `<!-- model-includers:end -->` (none when it is absent); a malformed row is a failure with its line.
Table readTable(const std::filesystem::path &tableFile, std::vector<std::string> &failures);

// Checks every .h and .cpp under `moduleDir` against the table; the widget headers are the file
// names in `widgetsIncludeDir`.
Report check(const std::filesystem::path &moduleDir, const std::filesystem::path &tableFile,
             const std::filesystem::path &widgetsIncludeDir);

} // namespace quenmar::layercheck
