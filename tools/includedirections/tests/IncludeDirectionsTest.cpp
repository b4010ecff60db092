/*
 * Tests the table reader on Markdown strings and the tree check on small source trees written to a
 * temporary folder. The tree tests share one README text, whose three rows core, scan and main
 * must each have a folder on disk, or CheckTree reports a problem. Expected messages are compared
 * word for word, so changing the wording in the checker means changing it here.
 */
#include "IncludeDirections.h"

#include "platform/sys/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace includedirections;

namespace {

// Holds the reader's awkward cases: names in prose before and after the table, a quoted bar inside
// a cell, and a folder that may include nothing.
const char* const kReadme = R"(# Folders

Some prose before the table, with a `stray/` name that is no row.

| folder | what lives there | may include |
|---|---|---|
| `core/` | services | — |
| `scan/` | the pipeline, `a|b` in code | `core/` |
| `main/` | the window | `scan/`, `core/` |

After the table: `main/` -> `booth/` is prose, not a rule.
)";

// The stream is a temporary, closed at the end of the statement, so the text is on disk before a
// check reads it. Writing to an existing path replaces its content.
void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(IncludeDirections, TableRowsBecomeRules) {
    const FolderTable table = ReadFolderTable(kReadme);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(table.problems.empty()) << table.problems.front();
    ASSERT_EQ(table.mayInclude.size(), 3u);
    EXPECT_TRUE(table.mayInclude.at("core").empty());
    EXPECT_EQ(table.mayInclude.at("scan"), std::set<std::string>{"core"});
    // The row lists scan before core; the set compares equal whatever the order.
    EXPECT_EQ(table.mayInclude.at("main"), (std::set<std::string>{"core", "scan"}));
    EXPECT_TRUE(FindCircle(table).empty());
}

TEST(IncludeDirections, TablesThatCannotBeRulesAreNamed) {
    struct Case {
        const char* markdown;
        const char* problem;
    } cases[] = {
        {"no table here\n", "no table with a \"may include\" column"},
        {"| folder | may include |\n|---|---|\n| `a/` | `b/` |\n", "`a/` may include `b/`, which has no row"},
        {"| folder | may include |\n|---|---|\n| `a/` | — |\n| `a/` | — |\n", "`a/` has two rows"},
        {"| folder | may include |\n|---|---|\n| `a/` | `a/` |\n", "`a/` lists itself"},
        {"| folder | may include |\n|---|---|\n| plain | — |\n",
         "a row names no single folder: | plain | — |"},
    };
    for (const Case& c : cases) {
        const FolderTable table = ReadFolderTable(c.markdown);
        // Exactly one problem per table: a fault must not set off a second message. For `a/`
        // listing itself, the name is dropped before the check for missing rows.
        ASSERT_EQ(table.problems.size(), 1u) << c.markdown;
        EXPECT_EQ(table.problems.front(), c.problem);
    }
}

TEST(IncludeDirections, CircleOfFoldersIsFound) {
    // `d/` leads into the circle but is not on it, so it must not appear in the result.
    const FolderTable table = ReadFolderTable("| folder | may include |\n|---|---|\n| `a/` | `b/` |\n"
                                              "| `b/` | `c/` |\n| `c/` | `a/` |\n| `d/` | `a/` |\n");
    const std::vector<std::string> circle = FindCircle(table);
    // Three folders plus the first one repeated at the end.
    ASSERT_EQ(circle.size(), 4u);
    EXPECT_EQ(circle.front(), circle.back());
    EXPECT_EQ(std::set<std::string>(circle.begin(), circle.end()), (std::set<std::string>{"a", "b", "c"}));
}

TEST(IncludeDirections, EveryWayAnIncludeReachesAFolderIsChecked) {
    leafscan::testing::TempDir temp;
    const fs::path app = temp / "leafscan";
    // These five files stay for all the cases. They give each row its folder and the includes
    // their targets, and the one include among them, scan to core, is allowed.
    Write(app / "core/Log.h", "#pragma once\n");
    Write(app / "scan/Pipe.h", "#pragma once\n#include \"core/Log.h\"\n");
    Write(app / "main/Window.h", "#pragma once\n");
    Write(app / "main/tests/WindowSupport.h", "#pragma once\n");
    Write(app / "scan/tests/PipeSupport.h", "#pragma once\n");

    struct Case {
        const char* file;
        const char* include;
        const char* to; // "" when the include is allowed
    } cases[] = {
        {"scan/Pipe.cpp", "core/Log.h", ""},                     // down, by the root
        {"core/Log.cpp", "scan/Pipe.h", "scan"},                 // up, by the root
        {"core/Log.cpp", "../main/Window.h", "main"},            // up, beside the file
        {"core/tests/LogTest.cpp", "../../scan/Pipe.h", "scan"}, // a test goes up as its folder does
        {"core/Log.cpp", "Log.h", ""},                           // its own folder
        {"scan/tests/PipeTest.cpp", "PipeSupport.h", ""},        // its own folder's test helper
        {"core/tests/LogTest.cpp", "WindowSupport.h",
         "main"}, // another folder's test helper, by a test include folder
        {"main/tests/WindowTest.cpp", "PipeSupport.h", ""}, // a helper of a folder below
        {"core/Log.cpp", "ui/Window.h", ""},                // outside the application
        {"core/Log.cpp", "Missing.h", ""},                  // nowhere: not a folder's
    };
    for (const Case& c : cases) {
        Write(app / "README.md", kReadme);
        Write(app / c.file, std::string("// leading comment\n#  include \"") + c.include + "\"\n");
        const TreeReport report = CheckTree(app, ReadFolderTable(kReadme));
        EXPECT_TRUE(report.problems.empty()) << report.problems.front();
        if (*c.to == '\0') {
            // As above, Describe is reached only on failure, when there is a violation to show.
            EXPECT_TRUE(report.violations.empty())
                << c.file << " " << c.include << ": " << Describe(report.violations.front());
        } else {
            ASSERT_EQ(report.violations.size(), 1u) << c.file << " " << c.include;
            const Violation& v = report.violations.front();
            EXPECT_EQ(v.to, c.to);
            EXPECT_EQ(v.line, 2);
            EXPECT_EQ(v.include, c.include);
            EXPECT_EQ(Describe(v), std::string("leafscan/") + c.file + ":2: " + v.from + "/ -> " + c.to +
                                       "/ (" + c.include + ")");
        }
        // Removes the case's file so that its include is not reported again in the next case,
        // where exactly one or no violation is expected.
        fs::remove(app / c.file);
    }
}

TEST(IncludeDirections, IncludesInCommentsAndAngleBracketsAreNoArrows) {
    leafscan::testing::TempDir temp;
    const fs::path app = temp / "leafscan";
    // Both lines name a real file in a folder core may not include, so reading either as a quoted
    // include would give a violation.
    Write(app / "core/Log.cpp", "// #include \"main/Window.h\"\n#include <main/Window.h>\n");
    Write(app / "main/Window.h", "#pragma once\n");
    Write(app / "scan/Pipe.h", "#pragma once\n");
    const TreeReport report = CheckTree(app, ReadFolderTable(kReadme));
    EXPECT_TRUE(report.violations.empty());
    // Zero shows that the lines were not matched at all, rather than matched and then allowed.
    EXPECT_EQ(report.includesChecked, 0);
}

TEST(IncludeDirections, FoldersAndRowsMustMatch) {
    leafscan::testing::TempDir temp;
    const fs::path app = temp / "leafscan";
    Write(app / "core/Log.h", "#pragma once\n");
    Write(app / "extra/Thing.h", "#pragma once\n#include \"core/Log.h\"\n");
    const TreeReport report = CheckTree(app, ReadFolderTable(kReadme));
    // Folders without a row come first, then rows without a folder, each group in name order.
    EXPECT_EQ(report.problems, (std::vector<std::string>{"`extra/` has no row in the table",
                                                         "the table's `main/` is no folder",
                                                         "the table's `scan/` is no folder"}));
    // A folder without a row may include nothing.
    ASSERT_EQ(report.violations.size(), 1u);
    // extra/ includes core/Log.h, which exists under the root, but without a row there is nothing
    // to allow it.
    EXPECT_EQ(report.violations.front().from, "extra");
}

} // namespace
