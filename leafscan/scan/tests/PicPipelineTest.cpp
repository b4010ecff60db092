// Processing threads and the roads of one capture, with fake page operations and a fake preview
// control that records the messages the scanning window would get.
#include "FakePreviewServices.h"
#include "core/PrivateTempFolder.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "pagefile/ExifThumbnail.h"
#include "pagefile/ScanInfoExif.h"
#include "scan/PicProcessThread.h"
#include "scan/ProcessCapture.h"

#include <common/CustomMessages.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Drives ProcessCapture and the processing threads with page operations that copy files or write
// flat shades, so the grey value of a finished page tells which capture or which half it came
// from. PipelineTest builds folders, naming rule and counters afresh for every test, and Capture
// makes a picture record with its source files. Most tests call ProcessCapture directly and then
// compare the recorded messages, the counters and the files on disk. ThreadsTest puts a dispatcher
// and two workers in front of the same code and waits for the capture counter before it looks at
// results.
void WriteShade(const std::string& path, int value) {
    cv::imwrite(path, cv::Mat(24, 32, CV_8UC3, cv::Scalar(value, value, value)));
}

// Returns -1 for a missing or unreadable picture, well outside the tolerance of 3 that the checks
// allow for JPEG loss. One channel of one pixel is enough because the pictures are a single grey.
int Shade(const std::string& path) {
    cv::Mat m = cv::imread(path);
    return m.empty() ? -1 : m.at<cv::Vec3b>(10, 10)[0];
}

// Counts direct entries and throws if the folder does not exist.
std::size_t EntriesOf(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Writes the left half of the spread as shade 60 and the right half as shade 200, as a flatten would.
class FakeOps : public IPageOperations {
public:
    // Atomic because a test sets these switches on its own thread while workers may read them; the
    // map below needs the lock for the same reason.
    std::atomic<int> failCuts{0};
    std::atomic<int> failFlattens{0};
    std::atomic<int> dewarpResult{1};
    std::atomic<int> blockMs{0};
    std::atomic<int> skipPages{0}; // the page targets are never written, as by a full disk
    std::mutex lock;
    std::map<std::string, int> pipeOfSource;

    // Remembers the last pipe number used for a source, from which the thread tests learn which
    // worker took it.
    void Note(const std::string& source, int pipe) {
        std::lock_guard g(lock);
        pipeOfSource[source] = pipe;
    }
    // Keeps a worker busy for a while so that the dispatcher has reason to use the other one.
    void Pause() {
        if (blockMs.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(blockMs.load()));
    }
    int CutSinglePage(const KpProcessOptions&, const std::string& s, const std::string& second,
                      const std::string& t, KpPageCorners*, int pipe) override {
        Note(s, pipe);
        Pause();
        // A failed cut leaves the unchanged capture in both outputs.
        fs::copy_file(s, second, fs::copy_options::overwrite_existing);
        // Returns after the second output is written but before the page itself. A failed cut also
        // returns 7 yet leaves a page, so the result alone does not tell the pipeline whether
        // there is a page to report.
        if (skipPages.load())
            return 7;
        fs::copy_file(s, t, fs::copy_options::overwrite_existing);
        return failCuts.load() ? 7 : 0;
    }
    int CutSinglePageByPoints(const std::string& s, const std::string& t, const KpPageCorners&,
                              const KpProcessOptions&) override {
        fs::copy_file(s, t, fs::copy_options::overwrite_existing);
        return 0;
    }
    int CutImageByRect(const std::string& s, const std::string& second, const std::string& t,
                       const std::int32_t*, const KpProcessOptions&, int pipe) override {
        Note(s, pipe);
        fs::copy_file(s, second, fs::copy_options::overwrite_existing);
        fs::copy_file(s, t, fs::copy_options::overwrite_existing);
        return 0;
    }
    int UnfoldPage(KpProcessOptions& o, const std::string& s, const std::string&, const std::string& second,
                   const std::string& t, const float*, int pipe) override {
        Note(s, pipe);
        // The method actually used travels back through the options;
        // BookFlattenFallingBackToEdgesIsMarked sets it to 2 to imitate a fallback.
        o.DewarpMethod = dewarpResult.load();
        fs::copy_file(s, second, fs::copy_options::overwrite_existing);
        fs::copy_file(s, t, fs::copy_options::overwrite_existing);
        return 0;
    }
    int UnfoldPage2half(KpProcessOptions& o, const std::string& s, const std::string&,
                        const std::string& out3, const std::string& out4, const std::string& left,
                        const std::string& right, int pipe) override {
        Note(s, pipe);
        Pause();
        o.DewarpMethod = dewarpResult.load();
        if (failFlattens.load()) {
            // A flatten that cannot place the pages leaves the unchanged capture at every output.
            for (const std::string* out : {&out3, &left, &out4, &right})
                fs::copy_file(s, *out, fs::copy_options::overwrite_existing);
            return -307;
        }
        WriteShade(out3, 60);
        WriteShade(out4, 200);
        // The two base pictures exist by now while left and right do not, so the pipeline has work
        // files to clear away but no pages.
        if (skipPages.load())
            return -1;
        WriteShade(left, 60);
        WriteShade(right, 200);
        return 0;
    }
    int ColorConvertByMode(int, const std::string& s, const std::string& t, int) override {
        // Source and target may be the same file, and copy_file reports an error when asked to
        // copy a file onto itself.
        if (s != t)
            fs::copy_file(s, t, fs::copy_options::overwrite_existing);
        return 0;
    }
};

// One private home for the whole test process; every test gets its own folder inside it.
const fs::path& ProcessRoot() {
    // A function-local static runs its initialiser once, even with several threads, so all tests
    // share one root.
    static const fs::path root = [] {
        // Worked out before the loop below changes TMPDIR, which temp_directory_path reads;
        // afterwards the temporary folder is this root itself.
        std::string pattern = (fs::temp_directory_path() / "leafscan-pipeline-XXXXXX").string();
        fs::path made = ::mkdtemp(pattern.data());
        // Sends every per-user folder into the test root, so the code under test neither reads nor
        // changes the real user's files. It has to happen before that code first asks for one of
        // them.
        for (const char* var :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            ::setenv(var, made.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(ProcessRoot(), ec);
        });
        return made;
    }();
    return root;
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (ProcessRoot() / "t-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "base");
        fs::create_directories(root / "scan");
        fs::create_directories(root / "sources");
        g_WorkFolders.base = (root / "base").string();
        g_strScanPath = (root / "scan").string();
        g_StartupSettings.SaveOriginalImg = 0;
        // Numbering and counters are process-wide, so without these resets the page numbers would
        // depend on which tests ran earlier.
        g_nNextFileNo = 1;
        g_nProcessedCount = 0;
        g_nNameUsing = 1;
        // Prefix p with three digits names page 4 p004.jpg; Page builds the same name by hand and
        // must change together with this rule.
        preview.rule.szPrefix = "p";
        preview.rule.nDigits = 3;
        preview.rule.bNumbering = 1;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Writes both source files and returns a zeroed record with the least a capture needs. The
    // file number stays 0 unless the test or the dispatcher sets it, and the record points at this
    // fixture's preview, which must outlive its processing.
    CPicProcessThread::PicData Capture(int style, const std::string& name, int shade = 120) {
        CPicProcessThread::PicData p{};
        const std::string src = (root / "sources" / (name + ".jpg")).string();
        const std::string lines = (root / "sources" / (name + "_l.jpg")).string();
        WriteShade(src, shade);
        WriteShade(lines, shade);
        // snprintf keeps within the fixed array and always ends the text with a zero.
        std::snprintf(p.szSrcPath, sizeof p.szSrcPath, "%s", src.c_str());
        std::snprintf(p.szLinesPath, sizeof p.szLinesPath, "%s", lines.c_str());
        p.nScanStyle = style;
        p.pPreview = &preview;
        p.nColorMode = 1;
        p.nPageBreakOrder = 1;
        return p;
    }
    std::string Page(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.jpg", n);
        return (root / "scan" / name).string();
    }
    // The page list of a re-scan: the one page, current.
    void ListOnePage(const std::string& page) {
        ImageItemInfo record;
        record.csDst = page;
        preview.pages.Assign({record}, 0);
    }
    static std::string Side(const std::string& path) {
        QuomScanExifInfo info;
        ReadQuomScanExifInfo(path, info);
        return info.PageFlag_LR;
    }

    fs::path root;
    FakePreview preview;
    FakeOps ops;
    std::atomic<int> noStop{0};
};

// Pins the numeric values, so a constant inserted or moved in the header that shifts its
// neighbours fails here.
TEST_F(PipelineTest, MessageTableKeepsItsNumbers) {
    EXPECT_EQ(WM_PIC_PROCESSED, 1334);
    EXPECT_EQ(WM_PIC_PAGES_PROCESSED, 1341);
    EXPECT_EQ(WM_PIC_PROCESS, 1349);
    EXPECT_EQ(WM_PIC_DISPATCH, 1350);
    EXPECT_EQ(WM_MISSION_PROGRESS, 1383);
    EXPECT_EQ(WM_MISSION_DONE, 1384);
    EXPECT_EQ(WM_PIC_PAGE_DONE, 1433);
    EXPECT_EQ(WM_MAIN_INSERT_LOCAL_IMAGE, 1435);
    EXPECT_EQ(WM_SOFT_UPDATE_PROGRESS, 1134);
}

TEST_F(PipelineTest, HalfBookSideByTheCentreLine) {
    // The middle of the line decides, not either end: 700 and 800 give 750 and HR, 850 and 950
    // give 900 and HL. A middle of exactly 768 still counts as HR, as does a line of zeros.
    struct Case {
        float x1, x2;
        const char* side;
    } cases[] = {{700, 800, "HR"}, {768, 768, "HR"}, {850, 950, "HL"}, {0, 0, "HR"}};
    for (const auto& c : cases) {
        const float line[4] = {c.x1, 0, c.x2, 100};
        EXPECT_STREQ(HalfBookSide(line), c.side) << c.x1 << " " << c.x2;
    }
}

TEST_F(PipelineTest, OptionsFollowQualityAndResolution) {
    g_nPicStorageQuality = 3;
    auto p = Capture(2, "opt");
    // The intensity counts for mode 5, where 3 becomes ColorLevel 3, and is dropped for mode 1,
    // where the level must be 0.
    p.nColorMode = 5;
    p.nIntensity = 3;
    p.nFingerMode = 2;
    EXPECT_EQ(BuildProcessOptions(p).JpegQuality, 90);
    EXPECT_EQ(BuildProcessOptions(p).ColorLevel, 3);
    EXPECT_EQ(BuildProcessOptions(p).TypeFgRm, 1);
    p.nColorMode = 1;
    EXPECT_EQ(BuildProcessOptions(p).ColorLevel, 0);
    g_nPicStorageQuality = 7;
    EXPECT_EQ(BuildProcessOptions(p).JpegQuality, 75);
}

TEST_F(PipelineTest, SinglePageRoadMakesPageAndBaseWithScanInformation) {
    auto p = Capture(2, "single");
    // The file number decides the name, p004.jpg, and the view index comes back in the message as
    // the position 9.
    p.nFileNumber = 4;
    p.dwScanViewIndex = 9;
    ProcessCapture(p, 2, ops, noStop);
    const auto done = preview.Done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].index, 9);
    ASSERT_TRUE(done[0].hasRecord);
    EXPECT_EQ(done[0].record.csDst, Page(4));
    EXPECT_TRUE(fs::exists(done[0].record.csBase));
    // WriteShade makes pictures 32 wide and 24 high, and the fake cut copies them unchanged.
    EXPECT_EQ(done[0].record.nWidth, 32);
    for (const std::string& file : {Page(4), done[0].record.csBase}) {
        QuomScanExifInfo info;
        ASSERT_TRUE(ReadQuomScanExifInfo(file, info)) << file;
        EXPECT_EQ(info.ScanType, 2);
        EXPECT_EQ(info.ColorMode, 1);
        // Each carries a thumbnail of its own picture for the lists.
        std::ifstream in(file, std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>()};
        JpegHead head;
        ASSERT_EQ(ReadJpegHead(bytes.data(), bytes.size(), head), JpegHeadResult::Complete) << file;
        ASSERT_NE(head.thumbnail, nullptr) << file;
        // The thumbnail is decoded rather than just found, so a damaged one fails as well.
        const cv::Mat thumb =
            cv::imdecode(std::vector<unsigned char>(head.thumbnail, head.thumbnail + head.thumbnailSize),
                         cv::IMREAD_COLOR);
        EXPECT_EQ(thumb.size(), cv::Size(head.width, head.height)) << file << ": a small page keeps its size";
    }
    EXPECT_EQ(preview.processedCaptureCount.load(), 1);
    EXPECT_EQ(preview.processedPageCount.load(), 1);
    // The counter moves from 1 to 2 although the page was number 4: it rises by the pages made and
    // is not taken from the record.
    EXPECT_EQ(g_nNextFileNo.load(), 2);
}

TEST_F(PipelineTest, FailedCutStillReportsThePageWithTheUnchangedCapture) {
    // The fake cut now returns an error but still leaves the capture at the page path, so a page
    // of shade 90 must be reported as done.
    ops.failCuts = 1;
    auto p = Capture(2, "failed", 90);
    p.nFileNumber = 1;
    ProcessCapture(p, 1, ops, noStop);
    const auto done = preview.Done();
    ASSERT_EQ(done.size(), 1u);
    ASSERT_TRUE(done[0].hasRecord);
    EXPECT_NEAR(Shade(Page(1)), 90, 3);
}

TEST_F(PipelineTest, SpreadThatCannotBeFlattenedKeepsTheCaptureAsBothPages) {
    ops.failFlattens = 1;
    auto p = Capture(1, "unplaced", 90);
    // Asks for the spread to be split into two pages. Both pages and both bases must show the
    // capture's 90; a 60 or 200 would mean that a flattened half was used.
    p.bAutoPageBreak = 1;
    p.nFileNumber = 3;
    ProcessCapture(p, 1, ops, noStop);
    const auto done = preview.Done();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& d : done) {
        ASSERT_TRUE(d.hasRecord);
        EXPECT_NEAR(Shade(d.record.csDst), 90, 3) << d.record.csDst;
        EXPECT_NEAR(Shade(d.record.csBase), 90, 3) << d.record.csBase;
    }
}

TEST_F(PipelineTest, ExistingPageFileIsNeverOverwritten) {
    // Takes the name p001.jpg before the capture asks for it. The old file must keep its shade 10
    // while the new page of shade 150 lands under another name, which the message has to carry.
    WriteShade(Page(1), 10);
    auto p = Capture(2, "collide", 150);
    p.nFileNumber = 1;
    ProcessCapture(p, 1, ops, noStop);
    EXPECT_NEAR(Shade(Page(1)), 10, 3);
    const auto done = preview.Done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].record.csDst, Page(1));
    EXPECT_NEAR(Shade(done[0].record.csDst), 150, 3);
}

TEST_F(PipelineTest, MissingSourceEndsTheCaptureAsFailed) {
    auto p = Capture(2, "gone");
    fs::remove(p.szSrcPath);
    ProcessCapture(p, 1, ops, noStop);
    const auto done = preview.Done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].hasRecord);
    // The capture counts as ended though it made no page. WaitCaptures waits on this counter, so a
    // failed capture that did not raise it would leave the waiter hanging until its time ran out.
    EXPECT_EQ(preview.processedCaptureCount.load(), 1);
    EXPECT_EQ(preview.processedPageCount.load(), 0);
    EXPECT_EQ(g_nProcessedCount.load(), 0);
}

TEST_F(PipelineTest, PagesThatCannotBeWrittenAreToldWithTheReasonAndTheCaptureStays) {
    // A plain file used as the storage folder provokes ENOTDIR. It sits beside the scan folder, so
    // the check that scan stays empty is not disturbed.
    std::ofstream(root / "afile") << "not a folder";
    struct Case {
        const char* what;
        std::string folder;
        bool spread;
        bool pagesMade;
        int error;
    };
    // The first five rows have pages but nowhere to put them, the last two have a good folder but
    // no page. Unusable folders give ENOENT, EPERM or ENOTDIR by their kind, and a page that was
    // never made gives EIO.
    const Case cases[] = {
        {"no storage folder", "", false, true, ENOENT},
        {"no storage folder, spread", "", true, true, ENOENT},
        {"a relative folder", "pages", false, true, ENOENT},
        {"the root", "/", false, true, EPERM},
        {"a file for a folder", (root / "afile").string(), true, true, ENOTDIR},
        {"the page never made", (root / "scan").string(), false, false, EIO},
        {"the pages of a spread never made", (root / "scan").string(), true, false, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one fixture, so what the previous row recorded or counted is cleared
        // first.
        preview.reports.clear();
        preview.failures.clear();
        preview.processedCaptureCount = 0;
        g_nProcessedCount = 0;
        g_nNextFileNo = 1;
        g_strScanPath = c.folder;
        ops.skipPages = c.pagesMade ? 0 : 1;
        auto p = Capture(c.spread ? 1 : 2, "unsaved");
        p.bAutoPageBreak = c.spread ? 1 : 0;
        p.nFileNumber = 1;
        p.dwScanViewIndex = 6;
        ProcessCapture(p, 1, ops, noStop);
        EXPECT_TRUE(preview.Done().empty()) << "no page is reported for pages that are not there";
        const auto failures = preview.Failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].folder, c.folder);
        EXPECT_EQ(failures[0].error, c.error);
        EXPECT_EQ(failures[0].listIndex, 6);
        // Counts the pages the capture would have filled: 2 for a spread, 1 for a single page.
        EXPECT_EQ(failures[0].places, c.spread ? 2 : 1);
        EXPECT_STREQ(failures[0].picture.szSrcPath, p.szSrcPath);
        EXPECT_TRUE(fs::exists(p.szSrcPath) && fs::exists(p.szLinesPath)) << "the capture stays";
        EXPECT_EQ(g_nProcessedCount.load(), 0) << "not counted as processed";
        EXPECT_EQ(preview.processedCaptureCount.load(), 1) << "but the capture ended";
        // The number was not used up, so the next capture can still take 1.
        EXPECT_EQ(g_nNextFileNo.load(), 1);
        EXPECT_EQ(EntriesOf(root / "base"), 0u) << "its work pages went";
        EXPECT_EQ(EntriesOf(root / "scan"), 0u) << "no half-made page stands";
        EXPECT_FALSE(fs::exists("p001.jpg")) << "nothing lands in the working folder";
        EXPECT_FALSE(fs::exists("/p001.jpg")) << "nor in the root";
    }
    ops.skipPages = 0;
    // A missing scan folder is made, and the page lands in it.
    preview.reports.clear();
    // Neither new nor run exists, so both levels have to be created.
    g_strScanPath = (root / "new/run").string();
    auto p = Capture(2, "made");
    p.nFileNumber = 1;
    ProcessCapture(p, 1, ops, noStop);
    ASSERT_EQ(preview.Done().size(), 1u);
    EXPECT_TRUE(preview.Done()[0].hasRecord);
    EXPECT_TRUE(fs::exists(root / "new/run/p001.jpg"));
}

TEST_F(PipelineTest, CaptureHandedOverBeforeAStopEndsAsFailed) {
    auto p = Capture(2, "stopped");
    // The flag is already set when the capture arrives. It must still send its message, without a
    // record, and raise the capture counter, or whoever waits for it would never see it end.
    std::atomic<int> stopped{1};
    ProcessCapture(p, 1, ops, stopped);
    const auto done = preview.Done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].hasRecord);
    EXPECT_EQ(preview.processedCaptureCount.load(), 1);
    EXPECT_FALSE(fs::exists(Page(1)));
}

TEST_F(PipelineTest, BookFlattenFallingBackToEdgesIsMarked) {
    for (int noLaser : {0, 1}) {
        g_bNoLaser = noLaser;
        // A flatten result of 2 marks the page as Edge while g_bNoLaser is 0. With g_bNoLaser at 1
        // the same result leaves the mark at Laser and bEdgeDewarp at 0.
        ops.dewarpResult = 2;
        auto p = Capture(1, "book" + std::to_string(noLaser));
        // Numbers 10 and 11 keep the two rounds from colliding on one page name.
        p.nFileNumber = 10 + noLaser;
        ProcessCapture(p, 1, ops, noStop);
        QuomScanExifInfo info;
        ASSERT_TRUE(ReadQuomScanExifInfo(Page(10 + noLaser), info));
        EXPECT_EQ(info.DewrapFlag, noLaser ? "Laser" : "Edge");
        EXPECT_EQ(preview.Done().back().record.bEdgeDewarp, noLaser ? 0 : 1);
    }
    // PipelineTest's TearDown does not reset this global, so the test does it itself.
    g_bNoLaser = 0;
}

TEST_F(PipelineTest, SynthesisHalvesSendTheirMessages) {
    auto first = Capture(4, "front");
    first.nFileNumber = 3;
    ProcessCapture(first, 1, ops, noStop);
    auto second = Capture(4, "back");
    // Both halves carry the same number because they end up on one page, p003.jpg.
    second.nFileNumber = 3;
    second.bSecondHalf = 1;
    ProcessCapture(second, 1, ops, noStop);
    std::vector<unsigned> kinds;
    for (const auto& r : preview.reports)
        kinds.push_back(r.message);
    // The first half sends two messages. The second adds WM_PIC_PAGES_PROCESSED between them,
    // since the page is complete only then; the order is part of what is checked.
    const std::vector<unsigned> expected = {WM_PIC_PROCESSED, WM_PIC_PAGE_DONE, WM_PIC_PROCESSED,
                                            WM_PIC_PAGES_PROCESSED, WM_PIC_PAGE_DONE};
    EXPECT_EQ(kinds, expected);
    EXPECT_TRUE(fs::exists(Page(3)));
}

struct SpreadCase {
    const char* name;
    int oneSide;
    int order;
    std::vector<int> leftShadeAt; // {page number, shade} of the kept pages
    std::vector<std::pair<int, const char*>> sides;
    std::vector<int> positions;
    int pageCountRise;
};

TEST_F(PipelineTest, TwoPageRoadTable) {
    // Order 2 swaps the halves: page 7 gets the right half, shade 200, yet is still marked L, so
    // the mark follows the page's place and not the half it shows. With one side kept the page
    // takes number 7 whichever half it is, and the mark becomes OL or OR.
    const SpreadCase cases[] = {
        {"both", 0, 1, {7, 60, 8, 200}, {{7, "L"}, {8, "R"}}, {5, 6}, 2},
        {"reverse", 0, 2, {7, 200, 8, 60}, {{7, "L"}, {8, "R"}}, {5, 6}, 2},
        {"left only", 1, 1, {7, 60}, {{7, "OL"}}, {5}, 1},
        {"right only", 2, 1, {7, 200}, {{7, "OR"}}, {5}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows reuse file number 7, so pages left from the row before would push the new ones
        // to other names.
        for (const char* folder : {"scan", "base"})
            for (const auto& e : fs::directory_iterator(root / folder))
                fs::remove(e.path());
        preview.reports.clear();
        preview.processedPageCount = 0;
        auto p = Capture(1, "spread");
        p.bAutoPageBreak = 1;
        p.nOneSide = c.oneSide;
        p.nPageBreakOrder = c.order;
        p.nFileNumber = 7;
        p.dwScanViewIndex = 5;
        ProcessCapture(p, 1, ops, noStop);
        // Walks the flat list in steps of two, page number then shade; a kept single page has one
        // such pair.
        for (std::size_t i = 0; i + 1 < c.leftShadeAt.size(); i += 2)
            EXPECT_NEAR(Shade(Page(c.leftShadeAt[i])), c.leftShadeAt[i + 1], 3);
        for (const auto& [n, side] : c.sides)
            EXPECT_EQ(Side(Page(n)), side);
        const std::size_t files =
            std::distance(fs::directory_iterator(root / "scan"), fs::directory_iterator());
        EXPECT_EQ(files, c.sides.size());
        // One base per kept page; a page left out leaves no base behind.
        EXPECT_EQ(EntriesOf(root / "base"), c.sides.size());
        const auto done = preview.Done();
        ASSERT_EQ(done.size(), c.positions.size());
        for (std::size_t i = 0; i < done.size(); ++i)
            EXPECT_EQ(done[i].index, c.positions[i]);
        // Two pages of one spread share a pair index other than 0, while 0 marks a page without a
        // partner.
        if (c.oneSide == 0) {
            EXPECT_NE(done[0].record.nPagePairIndex, 0u);
            EXPECT_EQ(done[0].record.nPagePairIndex, done[1].record.nPagePairIndex);
            EXPECT_EQ(done[1].record.bRight, 1);
        } else {
            EXPECT_EQ(done[0].record.nOneSidePage, c.oneSide);
            EXPECT_EQ(done[0].record.bHalfPage, 1);
            EXPECT_EQ(done[0].record.nPagePairIndex, 0u);
        }
        EXPECT_EQ(preview.processedPageCount.load(), c.pageCountRise);
        // No throw-away page is left behind.
        const std::string priv = PrivateTempFolder();
        EXPECT_EQ(std::distance(fs::directory_iterator(priv), fs::directory_iterator()), 0);
    }
}

TEST_F(PipelineTest, RescanOfTheRightPageReplacesItInPlace) {
    const std::string left = Page(1), right = Page(2);
    WriteShade(left, 10);
    WriteShade(right, 10);
    {
        // The hold ends with this block, before ProcessCapture needs the page list.
        auto g = preview.pages.Hold();
        preview.pages.Records().clear();
        ImageItemInfo l, r;
        l.csDst = left;
        // The shared index 77 makes the two records one spread, and the selection 1 below picks
        // the right page.
        l.nPagePairIndex = r.nPagePairIndex = 77;
        r.csDst = right;
        r.bRight = 1;
        preview.pages.Records() = {l, r};
        preview.pages.SetSelection(1);
    }
    auto p = Capture(1, "rescan");
    p.nScanMode = 1;
    p.nRescanChoice = 2;
    p.nOneSide = 2;
    // Deliberately unlike the selected position: the message must name position 1, where the
    // replaced page stands in the list, and not this 0.
    p.dwScanViewIndex = 0;
    ProcessCapture(p, 1, ops, noStop);
    const auto done = preview.Done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].index, 1);
    EXPECT_EQ(done[0].record.csDst, right);
    EXPECT_NEAR(Shade(right), 200, 3);
    EXPECT_NEAR(Shade(left), 10, 3);
    // A page replaced in place is not a new one, so the page count does not rise.
    EXPECT_EQ(preview.processedPageCount.load(), 0);
}

TEST_F(PipelineTest, RescanWithoutPairOrChoiceMakesSuffixedPages) {
    // The listed page has no pair index set, so there is no partner page to replace. Number 4 then
    // yields p004_left.jpg and p004_Right.jpg, and the capital R matters on a case-sensitive file
    // system.
    ListOnePage(Page(4));
    auto p = Capture(1, "rescan2");
    p.nScanMode = 1;
    p.nRescanChoice = 3;
    p.nFileNumber = 4;
    ProcessCapture(p, 1, ops, noStop);
    EXPECT_TRUE(fs::exists(root / "scan" / "p004_left.jpg"));
    EXPECT_TRUE(fs::exists(root / "scan" / "p004_Right.jpg"));
}

TEST_F(PipelineTest, ARescannedPageThatIsNotWrittenKeepsTheCaptureAndTheNumbering) {
    // The page was removed meanwhile and its new picture is never written.
    ListOnePage(Page(2));
    ops.skipPages = 1;
    // Starts above 1 so that a number lost or gained by the failed re-scan would show.
    g_nNextFileNo = 5;
    auto p = Capture(2, "rescanned");
    p.nScanMode = 1;
    ProcessCapture(p, 1, ops, noStop);
    EXPECT_TRUE(preview.Done().empty());
    ASSERT_EQ(preview.Failures().size(), 1u);
    EXPECT_EQ(preview.Failures()[0].folder, (root / "scan").string()) << "the page's own folder";
    EXPECT_EQ(preview.Failures()[0].error, EIO);
    EXPECT_EQ(g_nNextFileNo.load(), 5) << "the number the re-scan took back is given back";
    EXPECT_EQ(g_nProcessedCount.load(), 0);
    EXPECT_TRUE(fs::exists(p.szSrcPath));
}

TEST_F(PipelineTest, PrivateTempFolderIsOwnerOnly) {
    const std::string folder = PrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions; 0700 gives access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string a = MakeUniquePagePath(folder, "t");
    const std::string b = MakeUniquePagePath(folder, "t");
    EXPECT_NE(a, b);
    // The call creates the file and does not merely invent a name, which reserves it against a
    // second caller; whoever asks must remove it.
    EXPECT_TRUE(fs::exists(a));
    fs::remove(a);
    fs::remove(b);
    EXPECT_NE(NewPagePairIndex(), NewPagePairIndex());
}

// Runs the fixture with real threads: number 0 dispatches and gets no page operations, while 1 and
// 2 work and pass their number on as the pipe. The workers are registered before any thread
// starts, so the dispatcher knows both when the first picture comes.
class ThreadsTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        dispatcher = std::make_unique<CPicProcessThread>(0);
        w1 = std::make_unique<CPicProcessThread>(1, &ops);
        w2 = std::make_unique<CPicProcessThread>(2, &ops);
        dispatcher->AddWorkThread(w1.get());
        dispatcher->AddWorkThread(w2.get());
        dispatcher->Start();
        w1->Start();
        w2->Start();
        CPicProcessThread::SetCurrentProcessIndex(0, true);
    }
    void TearDown() override {
        // The dispatcher stops first, so no picture is handed to a worker that is already ending.
        // The folders go last, once no thread can still write into them.
        dispatcher->StopAndWait(-1);
        w1->StopAndWait(-1);
        w2->StopAndWait(-1);
        PipelineTest::TearDown();
    }
    void WaitCaptures(int n) {
        // Polls up to 400 times at 25 ms, about ten seconds, so a hanging pipeline fails the
        // assertion below instead of blocking the run.
        for (int i = 0; i < 400 && preview.processedCaptureCount.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(preview.processedCaptureCount.load(), n);
    }
    std::unique_ptr<CPicProcessThread> dispatcher, w1, w2;
};

TEST_F(ThreadsTest, NumberingOfSpreadsSinglesAndSynthesisPairs) {
    // None of these records has a file number; the dispatcher has to assign them in queue order,
    // however the workers overlap.
    auto spread = Capture(1, "s1");
    spread.bAutoPageBreak = 1;
    auto single = Capture(2, "s2");
    auto oneSide = Capture(1, "s3");
    oneSide.bAutoPageBreak = 1;
    oneSide.nOneSide = 1;
    auto single2 = Capture(2, "s4");
    auto front = Capture(4, "s5");
    auto back = Capture(4, "s6");
    back.bSecondHalf = 1;
    ops.blockMs = 20;
    for (const auto& p : {spread, single, oneSide, single2, front, back})
        dispatcher->AddImage(p);
    dispatcher->PostDispatch();
    WaitCaptures(6);
    // 1+2 for the spread, 3, 4 for the kept left page, 5, then 6 for both synthesis halves.
    for (int n : {1, 2, 3, 4, 5, 6})
        EXPECT_TRUE(fs::exists(Page(n))) << n;
    // A page 7 would mean that the one-sided spread used two numbers or that the synthesis halves
    // did not share one.
    EXPECT_FALSE(fs::exists(Page(7)));
    std::lock_guard g(ops.lock);
    // Both halves of a synthesis page must go to the same worker.
    EXPECT_EQ(ops.pipeOfSource[front.szSrcPath], ops.pipeOfSource[back.szSrcPath]);
}

TEST_F(ThreadsTest, BothWorkersTakePictures) {
    // Without the pause one worker might finish each picture before the next is handed out, and
    // the other would never be needed.
    ops.blockMs = 100;
    for (int i = 0; i < 4; ++i)
        dispatcher->AddImage(Capture(2, "w" + std::to_string(i)));
    dispatcher->PostDispatch();
    WaitCaptures(4);
    std::set<int> pipes;
    std::lock_guard g(ops.lock);
    for (const auto& [src, pipe] : ops.pipeOfSource)
        pipes.insert(pipe);
    EXPECT_EQ(pipes, (std::set<int>{1, 2}));
}

TEST_F(ThreadsTest, StopRefusesNewPicturesAndCanBeRepeated) {
    dispatcher->StopAndWait(2000);
    // After a stop the picture is dropped instead of queued, so nothing is left waiting for a
    // thread that has ended.
    dispatcher->AddImage(Capture(2, "late"));
    EXPECT_EQ(dispatcher->QueuedCount(), 0u);
    dispatcher->PostDispatch();
    // A further dispatch and a second stop must both return without harm; TearDown then stops the
    // same dispatcher once more.
    dispatcher->StopAndWait(2000);
    EXPECT_FALSE(dispatcher->IsBusy());
    EXPECT_EQ(preview.processedCaptureCount.load(), 0);
}

} // namespace
