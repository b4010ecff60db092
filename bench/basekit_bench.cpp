// Costs of Basekit's text conversions, one log line, AES and MD5 per call (figures without a target of
// their own).
#include "basekit/Basekit.h"

#include "Harness.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The bytes E2 80 94 are a dash in UTF-8, so the input is not plain ASCII: three bytes become one
// char16_t. The space after \x94 ends the escape; a hex digit there would be read as part of it.
const std::string kUtf8Line = "Seite 12 von 480: gescannt, begradigt, zugeschnitten \xE2\x80\x94 fertig.";

} // namespace

int main() {
    using namespace leafscan_bench;
    Table table("basekit_bench");
    std::setlocale(LC_ALL, "C.UTF-8");
    const FigureResult toWide = RunRepeated(Timed(
        [] {
            char16_t* wide = BSK_UTF8_To_UNICODE(kUtf8Line.c_str());
            Keep(wide);
            BSK_Free(wide);
        },
        10000));
    char16_t* wide = BSK_UTF8_To_UNICODE(kUtf8Line.c_str());
    const FigureResult toNarrow = RunRepeated(Timed(
        [&] {
            char* narrow = BSK_UNICODE_To_ANSI(wide);
            Keep(narrow);
            BSK_Free(narrow);
        },
        10000));
    BSK_Free(wide);
    table.Note("UTF-8 to UTF-16, " + std::to_string(kUtf8Line.size()) +
               " bytes: " + Decimal(toWide.figure.median * 1e6) +
               " µs; back to the locale's: " + Decimal(toNarrow.figure.median * 1e6) + " µs");

    std::string folder = (std::filesystem::temp_directory_path() / "basekit-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) != nullptr) {
        const std::string file = folder + "/bench.log";
        const std::u16string path(file.begin(), file.end());
        BSK_HANDLE log = BSK_Log_Create(path.c_str());
        const FigureResult line = RunRepeated(Timed(
            [&] { BSK_Log_Print(log, u"page %d of %d: %s (%.1f ms)", 12, 480, u"processed", 38.25); }, 200));
        BSK_Log_Delete(log);
        std::filesystem::remove_all(folder);
        table.Note("one log line with its flush: " + Decimal(line.figure.median * 1e6) + " µs");
    }

    for (std::size_t size : {std::size_t{64}, std::size_t{64} << 10}) {
        const std::vector<unsigned char> key(32, 7), data(size, 1);
        const FigureResult aes = RunRepeated(Timed(
            [&] {
                unsigned char* out = nullptr;
                int length = 0;
                BSK_EncAES(key.data(), static_cast<int>(data.size()), data.data(), &length, &out);
                BSK_Free(out);
            },
            size < 1024 ? 10000 : 50));
        table.Note("AES of " + std::to_string(size) +
                   " bytes: " + Decimal(size / aes.figure.median / 1e6, 0) + " MB/s");
    }
    for (std::size_t size : {std::size_t{64}, std::size_t{1} << 20}) {
        const std::vector<unsigned char> data(size, 3);
        char out[128];
        const FigureResult md5 =
            RunRepeated(Timed([&] { Keep(BSK_MD5(data.data(), static_cast<int>(data.size()), out)); },
                              size < 1024 ? 10000 : 20));
        table.Note("MD5 of " + std::to_string(size) +
                   " bytes: " + Decimal(size / md5.figure.median / 1e6, 0) + " MB/s");
    }
    table.Finish();
    return 0;
}
