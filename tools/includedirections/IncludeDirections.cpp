/*
 * Turns a Markdown table into a map from each folder to the folders it may include, then scans the
 * source tree line by line and records each quoted include the map does not allow. ReadFolderTable
 * builds the FolderTable; FindCircle and CheckTree only read it, so either can run without the
 * other. Faults in the table or the tree are collected as text or Violation records instead of
 * stopping the work, so one run can report many of them.
 */
#include "IncludeDirections.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace includedirections {
namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string Lowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // the bytes of "—" can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The cells of a Markdown table row, without the outer bars; empty when the line is no row.
std::vector<std::string> Cells(const std::string& line) {
    const std::string row = Trimmed(line);
    if (row.size() < 2 || row.front() != '|')
        return {};
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    // Starts after the opening bar and stores a cell when its closing bar arrives: "| a | b |"
    // gives "a" and "b". An empty cell between two bars is kept, so later cells hold their column
    // index.
    for (std::size_t i = 1; i < row.size(); ++i) {
        const char c = row[i];
        if (c == '`')
            quoted = !quoted;
        // A bar between backticks is text, so a cell holding `a|b` does not shift the columns
        // after it.
        if (c == '|' && !quoted) {
            cells.push_back(Trimmed(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    // Keeps the last cell of a row written without a closing bar; with one, nothing is left over
    // here.
    if (!Trimmed(cell).empty())
        cells.push_back(Trimmed(cell));
    return cells;
}

// Tells the |---|:-:| line under the header from a row of data. The check for no cells is needed
// because all_of is true for an empty list.
bool IsRule(const std::vector<std::string>& cells) {
    return !cells.empty() && std::all_of(cells.begin(), cells.end(), [](const std::string& cell) {
        return !cell.empty() && cell.find_first_not_of("-: ") == std::string::npos;
    });
}

// `name/` tokens of a cell; anything else in it is prose.
std::vector<std::string> FolderNames(const std::string& cell) {
    static const std::regex name("`([A-Za-z0-9_]+)/`");
    std::vector<std::string> names;
    // Group 1 leaves out the backticks and the slash: "`scan/`, `core/`" gives scan and core,
    // while "—" gives an empty list.
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), name); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

bool IsSource(const fs::path& file) {
    static const std::set<std::string> kinds{".h", ".hpp", ".cpp", ".cc", ".inl"};
    return kinds.count(file.extension().string()) != 0;
}

std::string FirstPart(const fs::path& relative) {
    return relative.begin()->string();
}

// Purely lexical, so both paths must be in the same form. The empty check comes first because
// FirstPart dereferences begin(), which an empty path does not have.
bool Inside(const fs::path& root, const fs::path& path) {
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && FirstPart(relative) != "..";
}

} // namespace

FolderTable ReadFolderTable(const std::string& markdown) {
    FolderTable table;
    std::istringstream lines(markdown);
    std::string line;
    // Doubles as the parser's state: -1 while still looking for the header, afterwards the index
    // of the "may include" cell.
    int column = -1;
    while (std::getline(lines, line)) {
        const std::vector<std::string> cells = Cells(line);
        if (column < 0) {
            for (std::size_t i = 0; i < cells.size(); ++i)
                if (Lowered(cells[i]) == "may include")
                    column = static_cast<int>(i);
            continue;
        }
        if (cells.empty())
            break; // the table ends at its first line that is no row
        if (IsRule(cells))
            continue;
        const std::vector<std::string> folder = FolderNames(cells.front());
        if (folder.size() != 1) {
            table.problems.push_back("a row names no single folder: " + Trimmed(line));
            continue;
        }
        // The first row for a folder stands; what a second one allows is reported and not merged
        // in.
        if (table.mayInclude.count(folder.front()) != 0) {
            table.problems.push_back("`" + folder.front() + "/` has two rows");
            continue;
        }
        // operator[] creates the entry even if the cell names nothing, so a folder with "—" still
        // counts as having a row.
        std::set<std::string>& allowed = table.mayInclude[folder.front()];
        // A row that ends before the column allows nothing.
        if (static_cast<int>(cells.size()) > column)
            for (const std::string& below : FolderNames(cells[column]))
                allowed.insert(below);
        // Taking the folder out of its own set also keeps FindCircle from reporting a circle of
        // one.
        if (allowed.erase(folder.front()) != 0)
            table.problems.push_back("`" + folder.front() + "/` lists itself");
    }
    if (column < 0)
        table.problems.push_back("no table with a \"may include\" column");
    // Has to wait until the whole table is read, since a row may name a folder whose own row comes
    // further down.
    for (const auto& [folder, allowed] : table.mayInclude)
        for (const std::string& below : allowed)
            if (table.mayInclude.count(below) == 0)
                table.problems.push_back("`" + folder + "/` may include `" + below + "/`, which has no row");
    return table;
}

std::vector<std::string> FindCircle(const FolderTable& table) {
    // Depth-first search; a folder met again while still on the path closes a circle.
    std::map<std::string, int> state; // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> circle;
    // A std::function, because the lambda calls itself by name.
    std::function<bool(const std::string&)> visit = [&](const std::string& folder) {
        state[folder] = 1;
        path.push_back(folder);
        const auto row = table.mayInclude.find(folder);
        if (row != table.mayInclude.end())
            for (const std::string& below : row->second) {
                if (state[below] == 1) {
                    // The circle starts where `below` sits on the path, not at the start of the
                    // search: with path d, a, b, c and c allowing a, the result is a, b, c, a.
                    circle.assign(std::find(path.begin(), path.end(), below), path.end());
                    circle.push_back(below);
                    return true;
                }
                if (state[below] == 0 && visit(below))
                    return true;
            }
        // Reached only when no circle can be entered from this folder. State 2 then spares later
        // searches from walking it again.
        path.pop_back();
        state[folder] = 2;
        return false;
    };
    for (const auto& row : table.mayInclude)
        if (state[row.first] == 0 && visit(row.first))
            return circle;
    return {};
}

TreeReport CheckTree(const fs::path& appRoot, const FolderTable& table) {
    TreeReport report;
    // Made canonical once, so that the lexical comparisons below work on one spelling of the root.
    const fs::path root = fs::weakly_canonical(appRoot);
    const fs::path quoteBase = root.parent_path();

    std::vector<std::string> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(root))
        if (entry.is_directory())
            folders.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting keeps the reports the same from run to run.
    std::sort(folders.begin(), folders.end());
    for (const std::string& folder : folders)
        if (table.mayInclude.count(folder) == 0)
            report.problems.push_back("`" + folder + "/` has no row in the table");
    for (const auto& row : table.mayInclude)
        if (std::find(folders.begin(), folders.end(), row.first) == folders.end())
            report.problems.push_back("the table's `" + row.first + "/` is no folder");

    // Test helpers by their path under the application root, for includes a test program's include
    // folder resolves.
    std::vector<fs::path> helpers;
    // All sources are gathered before the first is read, because an include may resolve to a
    // helper in a folder walked later.
    std::vector<fs::path> sources;
    for (const std::string& folder : folders)
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || !IsSource(entry.path()))
                continue;
            const fs::path relative = entry.path().lexically_relative(root);
            sources.push_back(entry.path());
            // Looks for "tests" as a whole path component at any depth, not as part of a name.
            if (std::find(relative.begin(), relative.end(), fs::path("tests")) != relative.end())
                helpers.push_back(relative);
        }
    std::sort(sources.begin(), sources.end());

    // Anchored at the line start with only blanks allowed before the hash, so an include behind //
    // does not match.
    static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const fs::path& file : sources) {
        const std::string from = FirstPart(file.lexically_relative(root));
        const auto row = table.mayInclude.find(from);
        std::ifstream in(file);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch match;
            if (!std::regex_search(line, match, quoted))
                continue;
            const std::string include = match[1];
            // Counted before it is resolved, so includes that turn out to belong to no folder are
            // in the total too.
            ++report.includesChecked;
            std::string to;
            // Normalising folds "..": core/../main/Window.h becomes main/Window.h, and its first
            // part is then main instead of core.
            const fs::path beside = (file.parent_path() / include).lexically_normal();
            if (fs::exists(beside)) {
                if (!Inside(root, beside))
                    continue;
                to = FirstPart(beside.lexically_relative(root));
            } else if (fs::exists(root / include)) {
                to = FirstPart(fs::path(include));
            } else {
                std::set<std::string> owners;
                for (const fs::path& helper : helpers) {
                    const std::string text = helper.generic_string();
                    // The leading slash demands a whole file name: "Support.h" does not match
                    // scan/tests/PipeSupport.h.
                    if (text.size() > include.size() && text.ends_with("/" + include))
                        owners.insert(FirstPart(helper));
                }
                // No owner or several leave the target undecided, and a helper of the including
                // file's own folder needs no permission.
                if (owners.size() != 1 || owners.count(from) != 0)
                    continue;
                to = *owners.begin();
            }
            // A file whose folder has no row may still include from that folder, but from no
            // other.
            if (to == from || (row != table.mayInclude.end() && row->second.count(to) != 0))
                continue;
            report.violations.push_back({file.lexically_relative(quoteBase), number, from, to, include});
        }
    }
    return report;
}

// generic_string writes forward slashes on every platform, so the text stays the same.
std::string Describe(const Violation& violation) {
    return violation.file.generic_string() + ":" + std::to_string(violation.line) + ": " + violation.from +
           "/ -> " + violation.to + "/ (" + violation.include + ")";
}

} // namespace includedirections
