// The files the program reads whole beside its pages (translation tables, skins, the watermark
// template, the adaptation container) against special files under their names: a FIFO would hang the
// start, a link to /dev/zero would be read until the memory is gone, a file past the bound is no such
// file. Each reader refuses them at once and within a few megabytes, and still reads its own file.
#include "core/AdaptationContainer.h"
#include "core/Translation.h"
#include "export/WatermarkSettings.h"
#include "ui/DialogBuilder.h"

#include "platform/sys/HostileFiles.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace leafscan::testing;

namespace {

struct TextReader {
    const char* name;
    std::string content; // a small file the reader takes
    std::function<bool(const std::string&)> read;
};

std::vector<TextReader> EveryTextReader() {
    return {
        {"translation table",
         R"(<?xml version="1.0" encoding="UTF-8"?><Language name="English"><Item keyText="a" dstText="b"/></Language>)",
         [](const std::string& p) { return !CLangDictionary::Instance().LoadTranslateFile(p)->empty(); }},
        {"skin", R"(<Container><Control name="a"/></Container>)",
         [](const std::string& p) {
             ui::CDialogBuilder builder;
             std::unique_ptr<ui::CControlUI> root(builder.Create(p, nullptr, nullptr));
             return root != nullptr;
         }},
        {"watermark template", R"({"watermarkType": 1})",
         [](const std::string& p) {
             WatermarkCustomSettings values;
             return LoadWatermarkSettings(p, values);
         }},
        {"adaptation container", "QMUIADP1 enciphered rules",
         [](const std::string& p) {
             adaptation::Bytes bytes;
             return adaptation::ReadWholeFile(p, bytes) && !bytes.empty();
         }},
    };
}

} // namespace

TEST(HostileTextFiles, SpecialFilesAreRefusedAtOnceByEveryWholeFileReader) {
    ScopedTestHome home;
    for (const TextReader& reader : EveryTextReader()) {
        SCOPED_TRACE(reader.name);
        const fs::path own = home.root() / "own.txt";
        std::ofstream(own, std::ios::binary | std::ios::trunc) << reader.content;
        ASSERT_TRUE(reader.read(own.string())) << "the reader does not take its own file";
        for (SpecialKind kind : SpecialTable()) {
            SCOPED_TRACE(SpecialName(kind));
            fs::path path = home.root() / SpecialName(kind);
            if (kind == SpecialKind::Oversized) {
                // The reader's own file, made larger than any such file is by trailing white space:
                // taken, it would read as the small one.
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out << reader.content;
                out << std::string(leafscan::sys::kMaxTextFileBytes + 1 - reader.content.size(), ' ');
            } else {
                path = MakeSpecialFile(kind, path, 0);
            }
            ASSERT_FALSE(path.empty());
            const ResidentGrowth growth;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(reader.read(path.string()));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            EXPECT_LT(growth.PeakBytes(), std::int64_t{32} << 20);
            if (kind != SpecialKind::Device) {
                std::error_code ec;
                fs::remove_all(path, ec);
            }
        }
    }
}
