// The batch operations against what an attacker or a careless user puts in a page folder: names that
// would forge the report, decompression bombs, special files and cut-off pages. Each is refused as
// itself, counted as a failure (the exit status says so) and leaves its file as it was.
#include "BatchRun.h"

#include "batch/BatchHost.h"
#include "batch/BlankPageCheckDialog.h"
#include "batch/ConvertPage.h"
#include "batch/ModalWindow.h"

#include "platform/sys/HostileFiles.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace leafscan::testing;

// Reads in binary mode so that contents compare byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What one call of the tool gave. The code starts at -1, which is neither the 0 nor the 1 the
// tests expect.
struct Output {
    int code = -1;
    std::string out, err;
};

// Calls the tool's entry point inside the test process, with string streams in place of the
// standard ones. The arguments come by value because argv points into these very strings, which
// have to stay put until Main returns.
Output RunMain(std::vector<std::string> args) {
    // Has to come before the pointers are collected: inserting can move the strings and would
    // leave earlier data() pointers dangling.
    args.insert(args.begin(), "batchrun");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::ostringstream out, err;
    Output o;
    o.code = batchrun::Main(static_cast<int>(argv.size()), argv.data(), out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

// Splits at the separator and keeps empty pieces: "a\n\nb" gives "a", "" and "b". A separator at
// the end adds no empty piece, so "a\n" gives one line, and a last piece without a separator still
// counts.
std::vector<std::string> Lines(const std::string& text, char by = '\n') {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == by) {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Every operation of the batch tool with settings under which a readable page would be worked on.
std::vector<batchrun::RunOptions> EveryOperation(const fs::path& outFolder) {
    // The entries differ in their operation only; each carries the settings of all the others too.
    // A test can therefore take any entry and overwrite `op`, as the long-name test does.
    std::vector<batchrun::RunOptions> all;
    for (const char* op :
         {"crop", "edgeclip", "rotate", "blank", "erase", "holefill", "resize", "adjust", "colour"}) {
        batchrun::RunOptions o;
        o.op = op;
        o.crop.edits[0].text = "10"; // a cut that changes the page
        o.resizeTarget = 20 * 1024;
        o.outFolder = outFolder.string();
        o.adjust = {2, 0, 0, 1};
        o.colourMode = 4;
        all.push_back(o);
    }
    return all;
}

// Googletest builds a new fixture for every test, so a test may rename, overwrite or add pages
// freely. `home` has to stay declared before `pages`, whose initialiser calls it. Of the four
// small pages, image00002 and image00004 are blank (blankEvery is 2).
struct BatchHostile : ::testing::Test {
    ScopedTestHome home;
    fs::path pages = home.root() / "pages";
    void SetUp() override {
        std::string error;
        batchrun::MakeOptions make;
        make.count = 4;
        make.width = 300;
        make.height = 400;
        make.blankEvery = 2;
        // A fatal failure in SetUp keeps the test body from running on a folder without its pages.
        ASSERT_TRUE(batchrun::MakePages(pages, make, error)) << error;
    }
};

} // namespace

TEST(BatchNames, EscapingKeepsEveryNameOnItsLine) {
    EXPECT_EQ(batchrun::EscapeName("blank\nimage00001.jpg"), "blank\\nimage00001.jpg");
    EXPECT_EQ(batchrun::EscapeName("a\\nb"), "a\\\\nb"); // a real backslash cannot pass for an escape
    // Only the control bytes are replaced: the escape byte becomes \x1B while the printable "[2J"
    // after it stays, which no longer moves a terminal's cursor or clears its screen.
    EXPECT_EQ(batchrun::EscapeName("tab\there\r\x1b[2J\x7f"), "tab\\there\\r\\x1B[2J\\x7F");
    // Bytes that form no valid UTF-8 are written one by one. C0 AF is an overlong form of the
    // slash, so a decoder that accepted it would fail here.
    EXPECT_EQ(batchrun::EscapeName("bad\xff\xc0\xafname"), "bad\\xFF\\xC0\\xAFname");
    EXPECT_EQ(batchrun::EscapeName("页面 01.jpg"), "页面 01.jpg");
    EXPECT_EQ(batchrun::JsonString("q\"b\\\n\x01页\xff"), "\"q\\\"b\\\\\\n\\u0001页\\uFFFD\"");
}

TEST_F(BatchHostile, ForgedNamesCannotSpoofTheBlankList) {
    // The blank page gets a name that, printed as it is, lists a page with content as blank.
    const std::string forged = "blank\nimage00001.jpg";
    // The two renamed pages are the blank ones, so both new names must turn up in the list.
    fs::rename(pages / "image00002.jpg", pages / forged);
    const std::string escape = "x\x1b]0;owned\x07.jpg";
    fs::rename(pages / "image00004.jpg", pages / escape);

    const Output text = RunMain({"--op", "blank", pages.string()});
    EXPECT_EQ(text.code, 0) << text.err;
    const auto lines = Lines(text.out);
    // Two names and the summary. A newline printed raw would split the first name and make four
    // lines.
    ASSERT_EQ(lines.size(), 3u) << text.out;
    EXPECT_EQ(lines[0], "blank\\nimage00001.jpg");
    EXPECT_EQ(lines[1], "x\\x1B]0;owned\\x07.jpg");
    for (const std::string& line : lines)
        EXPECT_NE(line, "image00001.jpg");

    const Output null = RunMain({"--op", "blank", "--null", pages.string()});
    // With --null the names come out raw: a file name cannot contain a null byte, so the separator
    // is unambiguous and the reader gets names that can be opened as they are. The summary goes to
    // the error stream to keep it out of the list.
    EXPECT_EQ(Lines(null.out, '\0'), (std::vector<std::string>{forged, escape}));
    // The blank check changes no page, so all four count as skipped, blank or not.
    EXPECT_NE(null.err.find("blank: 0 done, 0 failed, 4 skipped"), std::string::npos) << null.err;

    const Output json = RunMain({"--op", "blank", "--json", pages.string()});
    const auto objects = Lines(json.out);
    ASSERT_EQ(objects.size(), 3u) << json.out;
    EXPECT_EQ(objects[0], "{\"blank\":\"blank\\nimage00001.jpg\"}");
    EXPECT_EQ(objects[1], "{\"blank\":\"x\\u001B]0;owned\\u0007.jpg\"}");
    // rfind with position 0 can match at the start only, which makes this a test for a prefix; the
    // rest of the summary is left open.
    EXPECT_EQ(objects[2].rfind("{\"op\":\"blank\",\"done\":0,\"failed\":0,\"skipped\":4,", 0), 0u)
        << objects[2];
}

TEST_F(BatchHostile, ForgedNamesCannotSpoofTheFailedLines) {
    // A page that is no JPEG fails; its name carries a forged second report line.
    const std::string forged = "x.jpg: damaged\nfailed image00003.jpg";
    std::ofstream(pages / (forged + ".jpg")) << "not a picture";
    const Output text = RunMain({"--op", "rotate", "l90", pages.string()});
    EXPECT_EQ(text.code, 1);
    const auto lines = Lines(text.out);
    int failedLines = 0;
    // Counts the lines that begin like a failure report. The name's second half does so too, so
    // printing it raw would give two.
    for (const std::string& line : lines)
        failedLines += line.rfind("failed ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(failedLines, 1) << text.out;
    EXPECT_NE(text.out.find("failed x.jpg: damaged\\nfailed image00003.jpg.jpg: not a JPEG file\n"),
              std::string::npos)
        << text.out;
    const Output null = RunMain({"--op", "rotate", "r90", "--null", pages.string()});
    // Only failed pages are listed here, without a reason. The bad file fails again in each of the
    // three runs, whatever the earlier turns did to the good pages.
    EXPECT_EQ(Lines(null.out, '\0'), std::vector<std::string>{forged + ".jpg"});
    const Output json = RunMain({"--op", "rotate", "l90", "--json", pages.string()});
    EXPECT_NE(
        json.out.find("{\"failed\":\"x.jpg: damaged\\nfailed image00003.jpg.jpg\",\"reason\":\"not a JPEG "
                      "file\"}\n"),
        std::string::npos)
        << json.out;
}

TEST_F(BatchHostile, EveryBombIsAFailedPageOfEveryOperationWithinItsMemory) {
    for (const BombCase& bomb : BombTable()) {
        // The name ends in .jpg for every format, so the format has to show from the content.
        const fs::path page = pages / ("bomb" + std::string(BombExtension(bomb.format)) + ".jpg");
        const leafscan::testing::Bytes content = MakeBomb(bomb.format, bomb.width, bomb.height);
        ASSERT_TRUE(WriteFileBytes(page, content));
        std::int64_t most = 0;
        for (const batchrun::RunOptions& options : EveryOperation(home.root() / "resized")) {
            SCOPED_TRACE(bomb.Name() + " through " + options.op);
            batchrun::RunResult result;
            std::string error;
            // Started anew for each operation, when the bomb's bytes are already in memory; `most`
            // keeps the largest peak for the printed line.
            const ResidentGrowth growth;
            ASSERT_TRUE(batchrun::Run({page}, options, result, error)) << error;
            most = std::max(most, growth.PeakBytes());
            EXPECT_LT(growth.PeakBytes(), kBombGrowthLimit);
            EXPECT_EQ(result.done, 0);
            // Fatal, because failures[0] is read next.
            ASSERT_EQ(result.failed, 1);
            // A JPEG bomb is too large; the others are too large, or no JPEG for the JPEG-only steps.
            const std::string& reason = result.failures[0].reason;
            if (bomb.format == BombFormat::Jpeg)
                EXPECT_EQ(reason, "picture too large");
            else
                EXPECT_TRUE(reason == "picture too large" || reason == "not a JPEG file") << reason;
            EXPECT_EQ(FileBytes(page), std::string(content.begin(), content.end()));
        }
        std::printf("bomb %-16s through %zu batch operations: largest resident growth %.1f MB\n",
                    bomb.Name().c_str(), EveryOperation({}).size(), static_cast<double>(most) / (1 << 20));
        // Leaves the four made pages alone in the folder, which the counts of the run below rely
        // on.
        fs::remove(page);
    }
    // The tool's exit status says a page failed.
    WriteFileBytes(pages / "bomb.jpg", MakeBomb(BombFormat::Jpeg, 30000, 30000));
    const Output run = RunMain({"--op", "rotate", "180", pages.string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find("failed bomb.jpg: picture too large\n"), std::string::npos) << run.out;
    // The failed page does not stop the batch: all four good pages are still turned.
    EXPECT_NE(run.out.find("rotate: 4 done, 1 failed"), std::string::npos) << run.out;
}

TEST_F(BatchHostile, CutOffPagesAreDamagedAndKeptAsTheyWere) {
    const std::string whole = FileBytes(pages / "image00001.jpg");
    // FF DA is the JPEG marker that opens a scan. Cutting at its first occurrence leaves segments
    // that come before the picture data; the other sample keeps the first tenth of the file.
    std::size_t scan = whole.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    const std::vector<std::string> damaged = {whole.substr(0, whole.size() / 10), whole.substr(0, scan)};
    for (const std::string& bytes : damaged) {
        std::ofstream(pages / "image00001.jpg", std::ios::binary | std::ios::trunc) << bytes;
        for (const batchrun::RunOptions& options : EveryOperation(home.root() / "resized")) {
            SCOPED_TRACE(std::to_string(bytes.size()) + " bytes through " + options.op);
            batchrun::RunResult result;
            std::string error;
            ASSERT_TRUE(batchrun::Run({pages / "image00001.jpg"}, options, result, error)) << error;
            ASSERT_EQ(result.failed, 1);
            EXPECT_EQ(result.done, 0);
            // For the blank check only the failure is required, not its wording.
            if (options.op != "blank")
                EXPECT_TRUE(result.failures[0].reason == "damaged" ||
                            result.failures[0].reason == "not a JPEG file")
                    << result.failures[0].reason;
            // The next operation works on the same file, so this also makes sure that each one
            // meets the same damaged bytes.
            EXPECT_EQ(FileBytes(pages / "image00001.jpg"), bytes);
        }
    }
}

TEST_F(BatchHostile, SpecialFilesArePagesThatFailAtOnce) {
    for (SpecialKind kind : SpecialTable()) {
        // The size passed is one byte above the limit for page files. The returned path, not the
        // requested one, is used from here on.
        const fs::path page = MakeSpecialFile(kind, pages / (std::string(SpecialName(kind)) + ".jpg"),
                                              leafscan::sys::kMaxPageFileBytes + 1);
        ASSERT_FALSE(page.empty());
        for (const batchrun::RunOptions& options : EveryOperation(home.root() / "resized")) {
            SCOPED_TRACE(std::string(SpecialName(kind)) + " through " + options.op);
            batchrun::RunResult result;
            std::string error;
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(batchrun::Run({page}, options, result, error)) << error;
            // Special files can block a reader: opening a FIFO for reading waits until someone
            // writes. The time is compared after Run has returned, so this line catches a slow
            // refusal but does not interrupt a hang.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
            ASSERT_EQ(result.failed, 1);
            EXPECT_FALSE(result.failures[0].reason.empty());
        }
        // The folder listing of the tool takes regular files only.
        for (const fs::path& listed : batchrun::PagesOf(pages))
            EXPECT_TRUE(kind == SpecialKind::Oversized || listed != page) << listed;
        // The device's path is left in place; the others are removed before the next kind is made.
        if (kind != SpecialKind::Device) {
            std::error_code ec;
            fs::remove_all(page, ec);
        }
    }
}

TEST(BatchRunnerFailures, AWorkThatCannotAllocateIsAFailedPage) {
    batch::BatchRunner runner;
    std::vector<batch::BatchItem> items = {{0, "a.jpg", 0, {}}, {1, "b.jpg", 0, {}}};
    runner.Start(
        std::move(items),
        [](const batch::BatchItem& item, batch::BatchRunner&) -> pagefile::PageOutcome {
            // The exception leaves the work function, so the runner itself has to turn it into a
            // failed item and still finish.
            if (item.index == 1)
                throw std::bad_alloc();
            return {pagefile::PageStatus::Done, {}, 1, 1};
        },
        1, nullptr);
    runner.Wait();
    EXPECT_EQ(runner.Report().Done(), 1);
    ASSERT_EQ(runner.Report().Failed(), 1);
    EXPECT_EQ(runner.Report().Failures()[0].reason, "out of memory");
    // One done and one failed account for both items; the throwing one must not be counted as
    // never started.
    EXPECT_EQ(runner.Report().NotRun(), 0);
}

TEST_F(BatchHostile, PagesWithNamesOfUpTo255BytesAreRewritten) {
    const std::string page = FileBytes(pages / "image00001.jpg");
    std::vector<fs::path> longNames;
    // The four bytes of ".jpg" are part of the length: 251 letters and the extension make 255, the
    // usual limit for one file name on Linux. A temporary named by adding to such a name could not
    // be created.
    for (std::size_t bytes : {245u, 250u, 255u}) {
        longNames.push_back(pages / (std::string(bytes - 4, 'n') + ".jpg"));
        std::ofstream(longNames.back(), std::ios::binary) << page;
    }
    for (const char* op : {"rotate", "erase", "adjust", "holefill"}) {
        SCOPED_TRACE(op);
        batchrun::RunOptions options = EveryOperation(home.root() / "resized")[0];
        options.op = op;
        batchrun::RunResult result;
        std::string error;
        ASSERT_TRUE(batchrun::Run(longNames, options, result, error)) << error;
        EXPECT_EQ(result.failed, 0) << (result.failures.empty() ? "" : result.failures[0].reason);
        // An operation may find nothing to change on a page and skip it, so the two counts are
        // added.
        EXPECT_EQ(result.done + result.skipped, 3);
    }
    // After all four operations each file must differ from the original, so skipping throughout
    // would not pass.
    for (const fs::path& name : longNames)
        EXPECT_NE(FileBytes(name), page);
}

TEST_F(BatchHostile, ARunRemovesTheStaleTemporariesOfAKilledOne) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const fs::path stale = pages / ".image00001.~lsK1ll3d.jpg";
    const fs::path fresh = pages / ".image00002.~lsW0rk1n.jpg";
    const fs::path users = pages / ".notes.backup";
    for (const fs::path& p : {stale, fresh, users})
        std::ofstream(p) << "half a page";
    // Set after writing, since the write itself stamps the file with the current time.
    fs::last_write_time(stale, old);
    fs::last_write_time(users, old);
    // `fresh` holds no JPEG although it ends in .jpg; exit status 0 shows that it was not taken
    // for a page.
    EXPECT_EQ(RunMain({"--op", "rotate", "180", pages.string()}).code, 0);
    EXPECT_FALSE(fs::exists(stale));
    // Has the same kind of name as the stale one but is new, so it could belong to a run still at
    // work. The third file is old and hidden too, but lacks the ".~ls" part.
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(users));
}
