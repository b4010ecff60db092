// The library's dynamic symbol table holds exactly the functions callers bind to by name, nothing else.
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::set<std::string> definedDynamicSymbols() {
    const std::string command =
        std::string("'") + TONEKIT_NM + "' -D --defined-only --demangle '" + TONEKIT_LIBRARY + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::set<std::string> names;
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return names;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type;
        std::getline(fields >> std::ws, name);
        // Newer nm appends the symbol version ("name@@TONEKIT_1").
        name = name.substr(0, name.find('@'));
        // The version node itself appears as an absolute symbol.
        if (type != "A")
            names.insert(name);
    }
    return names;
}

} // namespace

TEST(Exports, OnlyTheImageFunctionsLeaveTheLibrary) {
    const std::set<std::string> expected = {
        "RotateBasic(_IplImage*, int)",
        "EnText(cv::Mat, cv::Mat&, int)",
        "ContrastAndBright(cv::Mat&, double, double)",
        "ThresholdBW(cv::Mat&, int, int)",
        "inverse(cv::Mat&)",
        "denoise(_IplImage*, int)",
        "SaveImg(_IplImage*, int, char*)",
        "SetSaveDialogHook(int (*)(void*, char const*, char*, unsigned long), void*)",
        "CTonekit::operator=(CTonekit const&)",
    };
    EXPECT_EQ(definedDynamicSymbols(), expected);
}
