// Which way the application's folders may include each other: the table of leafscan/README.md read as
// rules, and every quoted include of every folder checked against them.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace includedirections {

// One row per folder: the folders its files may include besides their own.
struct FolderTable {
    std::map<std::string, std::set<std::string>> mayInclude;
    std::vector<std::string> problems; // rows that cannot be rules (unknown names, a folder twice, ...)
};

// Reads the first Markdown table whose header has a "may include" column. A row's first cell names the
// folder (`core/`); the "may include" cell names the folders below it the same way, or "—".
FolderTable ReadFolderTable(const std::string& markdown);

// A circle of folders the table allows (`a`, `b`, `a`), empty when the table is a strict order.
std::vector<std::string> FindCircle(const FolderTable& table);

struct Violation {
    std::filesystem::path file; // relative to the application root's parent, as a reader quotes it
    int line = 0;
    std::string from; // the including file's folder
    std::string to;   // the folder the included file lives in
    std::string include;
};

struct TreeReport {
    std::vector<Violation> violations;
    std::vector<std::string> problems; // folders on disk without a row, rows without a folder
    int includesChecked = 0;
};

// Walks every folder of appRoot (leafscan/). An include is looked up as the compiler would for this tree:
// beside the including file, then under appRoot; one that resolves neither way but names a test helper
// of exactly one other folder (reached through a test program's include folder) counts as that folder's.
TreeReport CheckTree(const std::filesystem::path& appRoot, const FolderTable& table);

// "leafscan/core/Foo.cpp:12: core/ -> mainwindow/ (mainwindow/MainWindow.h)"
std::string Describe(const Violation& violation);

} // namespace includedirections
