// Costs of Basekit's text conversions, one log line, AES and MD5 per call.
#include "basekit/Basekit.h"

#include <benchmark/benchmark.h>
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

void Utf8ToUnicode(benchmark::State& state) {
    for (auto _ : state) {
        char16_t* wide = BSK_UTF8_To_UNICODE(kUtf8Line.c_str());
        benchmark::DoNotOptimize(wide);
        // Freed inside the loop, so the timing covers the release too and memory does not grow
        // with the iteration count.
        BSK_Free(wide);
    }
}
BENCHMARK(Utf8ToUnicode);

void UnicodeToAnsi(benchmark::State& state) {
    // The locale is process-wide and stays set for benchmarks that run later.
    std::setlocale(LC_ALL, "C.UTF-8");
    char16_t* wide = BSK_UTF8_To_UNICODE(kUtf8Line.c_str());
    for (auto _ : state) {
        char* narrow = BSK_UNICODE_To_ANSI(wide);
        benchmark::DoNotOptimize(narrow);
        BSK_Free(narrow);
    }
    BSK_Free(wide);
}
BENCHMARK(UnicodeToAnsi);

void LogPrint(benchmark::State& state) {
    std::setlocale(LC_ALL, "C.UTF-8");
    // mkdtemp overwrites the six X characters in place, so the string must be writable.
    std::string folder = (std::filesystem::temp_directory_path() / "basekit-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string file = folder + "/bench.log";
    const std::u16string path(file.begin(), file.end());
    // Created and deleted outside the loop, so only printing is timed.
    BSK_HANDLE log = BSK_Log_Create(path.c_str());
    for (auto _ : state)
        BSK_Log_Print(log, u"page %d of %d: %s (%.1f ms)", 12, 480, u"processed", 38.25);
    BSK_Log_Delete(log);
    std::filesystem::remove_all(folder);
}
BENCHMARK(LogPrint);

void EncAes(benchmark::State& state) {
    // BSK_EncAES is passed no key length, so the key's size is fixed here.
    const std::vector<unsigned char> key(32, 7), data(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        unsigned char* out = nullptr;
        int length = 0;
        BSK_EncAES(key.data(), static_cast<int>(data.size()), data.data(), &length, &out);
        BSK_Free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 64 bytes mostly shows the cost per call, 65536 the bulk rate.
BENCHMARK(EncAes)->Arg(64)->Arg(64 << 10);

void Md5(benchmark::State& state) {
    const std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)), 3);
    // One caller-owned buffer serves every pass, so nothing needs freeing.
    char out[128];
    for (auto _ : state)
        benchmark::DoNotOptimize(BSK_MD5(data.data(), static_cast<int>(data.size()), out));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Md5)->Arg(64)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
