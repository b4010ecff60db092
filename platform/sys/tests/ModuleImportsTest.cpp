// The libraries a module needs, read from its ELF dynamic section: a real program, copies of it whose
// needs were renamed (so that they are missing, or found beside it and walked in turn), and files that
// are cut short or damaged, which are refused with a reason and never crash the reader.
#include "platform/sys/ModuleImports.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace leafscan::sys;
using leafscan::testing::ScopedTestHome;
namespace fs = std::filesystem;

namespace {

// A small program of the system, which needs the C library and nothing else.
const fs::path kProgram = "/usr/bin/true";

std::vector<unsigned char> Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const fs::path& p, const std::vector<unsigned char>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The program with its need "libc.so.6" renamed to another name of the same length.
std::vector<unsigned char> Renamed(const std::string& name) {
    std::vector<unsigned char> bytes = Bytes(kProgram);
    const std::string from = std::string("\0libc.so.6\0", 11);
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    EXPECT_NE(at, bytes.end());
    EXPECT_EQ(name.size(), 9u);
    if (at != bytes.end())
        std::copy(name.begin(), name.end(), at + 1);
    return bytes;
}

// Where the 64-bit little-endian program's dynamic section lies in the file.
std::size_t DynamicOffset(const std::vector<unsigned char>& b) {
    const auto u = [&](std::size_t at, int width) {
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i)
            v = v << 8 | b[at + static_cast<std::size_t>(i)];
        return static_cast<std::size_t>(v);
    };
    const std::size_t phoff = u(32, 8), size = u(54, 2), count = u(56, 2);
    for (std::size_t i = 0; i < count; ++i)
        if (u(phoff + i * size, 4) == 2)
            return u(phoff + i * size + 8, 8);
    ADD_FAILURE() << "no dynamic section";
    return 0;
}

} // namespace

TEST(ModuleImports, AProgramsNeedsAreRead) {
    std::vector<std::string> names{"left over"};
    std::string why;
    ASSERT_TRUE(ReadPeImportNames(kProgram, names, &why)) << why;
    EXPECT_EQ(names, std::vector<std::string>{"libc.so.6"});
    // A program of the build: its own libraries and the C++ library among its needs.
    ASSERT_TRUE(ReadPeImportNames("/proc/self/exe", names, &why)) << why;
    EXPECT_NE(std::find(names.begin(), names.end(), "libc.so.6"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "libstdc++.so.6"), names.end());
    EXPECT_TRUE(DiagnoseFreDependencies("/proc/self/exe").empty());
}

TEST(ModuleImports, MissingNeedsAreNamedOnceAndNeedsBesideTheModuleAreWalked) {
    ScopedTestHome home;
    const fs::path folder = home.root() / "engine";
    fs::create_directories(folder);
    // module -> liba1.so.1 (beside it) -> libzz.so7 (nowhere); module2 -> libzz.so7 as well.
    Write(folder / "module", Renamed("liba1.so1"));
    Write(folder / "liba1.so1", Renamed("libzz.so7"));
    Write(folder / "module2", Renamed("libzz.so7"));
    std::vector<std::string> names;
    ASSERT_TRUE(ReadPeImportNames(folder / "module", names));
    EXPECT_EQ(names, std::vector<std::string>{"liba1.so1"});
    EXPECT_EQ(DiagnoseFreDependencies(folder / "module"), std::vector<std::string>{"libzz.so7"});
    EXPECT_EQ(DiagnoseFreDependencies(folder / "module2"), std::vector<std::string>{"libzz.so7"});
    // A need found beside the module is not missing; the program itself needs only what the system has.
    EXPECT_EQ(DiagnoseFreDependencies(folder / "liba1.so1"), std::vector<std::string>{"libzz.so7"});
    EXPECT_TRUE(DiagnoseFreDependencies(kProgram).empty());
    // A module that cannot be read at all names nothing: there is nothing to say about its needs.
    EXPECT_TRUE(DiagnoseFreDependencies(folder / "absent").empty());
}

TEST(ModuleImports, DamagedFilesAreRefusedWithAReason) {
    ScopedTestHome home;
    const std::vector<unsigned char> whole = Bytes(kProgram);
    ASSERT_GT(whole.size(), 4096u);
    const std::size_t dynamic = DynamicOffset(whole);
    ASSERT_GT(dynamic, 1024u);
    const auto cut = [&](std::size_t n) {
        return std::vector<unsigned char>(whole.begin(), whole.begin() + n);
    };
    auto patched = [&](std::size_t offset, std::vector<unsigned char> with) {
        std::vector<unsigned char> b = whole;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
        return b;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool ok;
        std::vector<std::string> names;
    };
    const std::vector<unsigned char> ff(8, 0xff);
    const Case cases[] = {
        {"empty", {}, false, {}},
        {"a PE file", {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xff, 0xff, 0, 0, 0xb8, 0}, false, {}},
        {"the ELF header cut short", cut(40), false, {}},
        {"no further than the headers", cut(1024), false, {}},
        {"cut before the dynamic section ends", cut(dynamic + 16), false, {}},
        {"unknown class", patched(4, {7}), false, {}},
        {"program headers far past the end", patched(32, ff), false, {}},
        {"a dynamic section without needs", patched(dynamic, std::vector<unsigned char>(16, 0)), true, {}},
        {"the whole program", whole, true, {"libc.so.6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = home.root() / "module";
        Write(file, c.bytes);
        std::vector<std::string> names{"left over"};
        std::string why;
        EXPECT_EQ(ReadPeImportNames(file, names, &why), c.ok) << why;
        EXPECT_EQ(names, c.names);
        if (!c.ok)
            EXPECT_FALSE(why.empty());
    }
    // A folder or a FIFO under the module's name is refused without blocking.
    std::vector<std::string> names;
    std::string why;
    EXPECT_FALSE(ReadPeImportNames(home.root(), names, &why));
    EXPECT_EQ(why, "not a regular file");
}

// Every cut of the program and a spray of damaged bytes: each read ends with an answer, never a crash
// or a read outside the file (the sanitizer build checks the latter).
TEST(ModuleImports, EveryCutAndDamageEndsWithAnAnswer) {
    ScopedTestHome home;
    const std::vector<unsigned char> whole = Bytes(kProgram);
    const std::size_t dynamic = DynamicOffset(whole);
    const fs::path file = home.root() / "module";
    std::vector<std::string> names;
    for (std::size_t n = 1; n < whole.size(); n += 211) {
        Write(file,
              std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
        ReadPeImportNames(file, names);
        EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"libc.so.6"}) << n;
    }
    std::uint32_t state = 12345;
    for (int round = 0; round < 200; ++round) {
        std::vector<unsigned char> bytes = whole;
        for (int k = 0; k < 16; ++k) {
            state = state * 1664525u + 1013904223u;
            // Damage lands in the headers and the dynamic section, where the reader looks.
            const std::size_t at =
                (state >> 8) % 2 == 0 ? (state >> 9) % 1024 : dynamic + (state >> 9) % 0x1e0;
            bytes[at] = static_cast<unsigned char>(state >> 24);
        }
        Write(file, bytes);
        std::string why;
        const bool ok = ReadPeImportNames(file, names, &why);
        // A refusal says why and names nothing; an answer names only whole, trimmed names.
        EXPECT_TRUE(ok ? why.empty() : !why.empty() && names.empty()) << round;
        for (const std::string& n : names)
            EXPECT_TRUE(!n.empty() && n.find('\0') == std::string::npos &&
                        std::isspace(static_cast<unsigned char>(n.front())) == 0 &&
                        std::isspace(static_cast<unsigned char>(n.back())) == 0)
                << round;
    }
}
