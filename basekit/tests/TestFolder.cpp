// The private test folder and small file helpers shared by the Basekit tests.
#include "TestFolder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace basekit::test {

// Each instance makes a uniquely named folder, gives every listed variable its own subfolder
// there, and keeps the former values in saved_. The destructor puts those values back, then
// deletes the tree. The environment belongs to the whole process, so overlapping instances must
// end in reverse order of creation.
TestFolder::TestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "basekit-test-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so pattern must be writable and holds the real
    // name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a test folder");
    path_ = pattern;
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* old = std::getenv(name);
        // nullopt keeps an unset variable apart from an empty one. The copy comes before setenv,
        // which may invalidate old.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        auto dir = path_ / name;
        std::filesystem::create_directories(dir);
        setenv(name, dir.c_str(), 1);
    }
}

TestFolder::~TestFolder() {
    // Later tests of the same process start from the environment this one found.
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // With an error_code, remove_all reports failure without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::u16string ToU16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

} // namespace basekit::test
