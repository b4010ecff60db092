// include_directions <source root>: checks leafscan/'s includes against the table of leafscan/README.md;
// prints each include that points where its folder's row does not allow, and fails when there is one.
#include "IncludeDirections.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// Exit code 2 means the check could not run, 1 that it found faults, 0 that it found none. Usage
// and read errors go to stderr, findings to stdout.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: include_directions <source root>\n");
        return 2;
    }
    // The argument is the folder that holds leafscan/, not leafscan/ itself.
    const std::filesystem::path appRoot = std::filesystem::path(argv[1]) / "leafscan";
    std::ifstream readme(appRoot / "README.md");
    if (!readme) {
        std::fprintf(stderr, "cannot read %s\n", (appRoot / "README.md").c_str());
        return 2;
    }
    std::ostringstream text;
    text << readme.rdbuf();

    using namespace includedirections;
    const FolderTable table = ReadFolderTable(text.str());
    // Sums table problems, a circle, tree problems and violations; a single one makes the run
    // fail.
    int faults = 0;
    for (const std::string& problem : table.problems) {
        std::printf("README.md: %s\n", problem.c_str());
        ++faults;
    }
    // FindCircle stops at the first circle, so this adds at most one fault however many the table
    // allows.
    const std::vector<std::string> circle = FindCircle(table);
    if (!circle.empty()) {
        std::string shown;
        for (const std::string& folder : circle)
            shown += (shown.empty() ? "" : " -> ") + folder + "/";
        std::printf("README.md: the table allows a circle: %s\n", shown.c_str());
        ++faults;
    }
    // Runs even when the table had problems, so one run shows both kinds of fault.
    const TreeReport report = CheckTree(appRoot, table);
    for (const std::string& problem : report.problems) {
        std::printf("leafscan/: %s\n", problem.c_str());
        ++faults;
    }
    for (const Violation& violation : report.violations)
        std::printf("%s\n", Describe(violation).c_str());
    faults += static_cast<int>(report.violations.size());
    std::printf("%d includes checked, %zu against the table\n", report.includesChecked,
                report.violations.size());
    return faults == 0 ? 0 : 1;
}
