#include "LayerCheck.h"

#include <exception>
#include <iostream>

// quenmar-layer-check <module-dir> <table-file> <qtwidgets-include-dir>: holds the desktop module's
// includes to its layer table; prints each include the table forbids with its file and line.
int main(int argc, char **argv)
{
    if (argc != 4) {
        std::cerr << "usage: quenmar-layer-check <module-dir> <table-file> <qtwidgets-include-dir>\n";
        return 2;
    }
    try {
        const auto report = quenmar::layercheck::check(argv[1], argv[2], argv[3]);
        for (const auto &failure : report.failures)
            std::cout << failure << '\n';
        if (!report.failures.empty()) {
            std::cout << "layers: " << report.failures.size() << " failures\n";
            return 1;
        }
        std::cout << "layers: " << report.folders << " folders, " << report.edges << " folder edges in " << report.includes
                  << " includes, all allowed by " << argv[2] << '\n';
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "quenmar-layer-check: " << error.what() << '\n';
        return 2;
    }
}
