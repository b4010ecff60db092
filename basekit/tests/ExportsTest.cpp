// The shared library exports exactly the 29 BSK_ functions and nothing else.
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>

// Lists the library's dynamic symbols with nm and compares them with a fixed set. Each output line
// is split into address, type and name; the name and type are checked at once, and the names are
// collected for the final comparison. A new, renamed or removed export therefore means changing
// the list here.
TEST(BasekitExports, OnlyTheBskFunctionsAreDefined) {
    // Error output joins the same pipe, so a message from nm is parsed like a symbol line and
    // fails the checks below instead of being lost.
    const std::string command = std::string("nm -D --defined-only '") + BASEKIT_LIBRARY + "' 2>&1";
    // pclose is the deleter, so the pipe is closed even when an ASSERT leaves the test early.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    ASSERT_TRUE(pipe);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        ASSERT_FALSE(name.empty()) << line;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(name.rfind("BSK_", 0), 0u) << "exported: " << name;
        // T marks a global symbol in the code section; exported data or a weak symbol would carry
        // another letter.
        EXPECT_EQ(type, "T") << name;
        symbols.insert(name);
    }
    const std::set<std::string> expected = {"BSK_ANSI_To_UNICODE",
                                            "BSK_ANSI_To_UTF8",
                                            "BSK_Alloc",
                                            "BSK_DecAES",
                                            "BSK_DecBase64",
                                            "BSK_DecRSA",
                                            "BSK_EncAES",
                                            "BSK_EncBase64",
                                            "BSK_EncRSA",
                                            "BSK_Free",
                                            "BSK_GenerateGUID",
                                            "BSK_GetCPUType",
                                            "BSK_GetErrorStr",
                                            "BSK_GetWINType",
                                            "BSK_Http_Create",
                                            "BSK_Http_Delete",
                                            "BSK_Log_Create",
                                            "BSK_Log_CreateEx",
                                            "BSK_Log_Delete",
                                            "BSK_Log_Print",
                                            "BSK_MD5",
                                            "BSK_STRCAT",
                                            "BSK_STRCOPY",
                                            "BSK_UNICODE_To_ANSI",
                                            "BSK_UNICODE_To_UTF8",
                                            "BSK_UTF8_To_ANSI",
                                            "BSK_UTF8_To_UNICODE",
                                            "BSK_WCSCAT",
                                            "BSK_WCSCOPY"};
    // Equality of the sets catches a missing function, which the checks on each line cannot see.
    EXPECT_EQ(symbols, expected);
}
