// A whole scan from the main window: "preview1", book spreads split into pages, then single sheets in
// a second session, each captured by every trigger the window knows (the "GetPhoto" button, the
// space key, the scanner's own key, a page turn with automatic capture), the window closed, and the
// pages read back from the storage folder, from their scan information and from the main window.
#include "ScanFromMainWindowFixture.h"

#include "lists/MyDuiPreviewListUI.h"
#include "pagefile/ScanInfoExif.h"
#include "ui/Container.h"
#include "ui/Option.h"

#include <opencv2/imgcodecs.hpp>

#include <QImage>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using namespace mwtest;

enum class Trigger { Button, SpaceKey, ScannerKey, PageTurn };
constexpr Trigger kTriggers[] = {Trigger::Button, Trigger::SpaceKey, Trigger::ScannerKey, Trigger::PageTurn};
constexpr int kPagesPerSpread = 2;

std::string Exiv(const fs::path& file, const std::string& key) {
    return RunCommand("exiv2 -q -Pv -K " + key + " '" + file.string() + "' 2>/dev/null");
}

// What one opening of the scanning window saw before it was closed.
struct Session {
    bool closed = false;        // closed by "closebtn" after the last capture was processed
    int captures = 0;           // captures counted by the window
    bool countersEqual = false; // scanned and handled counters equal before the close
    bool setPathEnabled = false;
    bool keySnapshotOn = false;                             // the window armed the scanner's key
    std::vector<std::pair<std::string, std::string>> items; // the preview list: title, page file
    std::string failure;
};

class ScanWindowEndToEnd : public ScanFromMainWindow {
protected:
    fs::path PagesFolder() override {
        if (const char* out = std::getenv("LEAFSCAN_E2E_OUT"); out != nullptr && *out != '\0') {
            // Chosen explicitly and kept after the test; a previous run's pages go first.
            const fs::path kept = fs::path(out) / "pages";
            std::error_code ec;
            fs::remove_all(kept, ec);
            return kept;
        }
        return ScanFromMainWindow::PagesFolder();
    }

    // Opens the scanning window through "preview1", selects the style, captures one scene per trigger,
    // and closes the window once every capture was processed.
    Session Scan(const char* styleButton, bool pageBreak,
                 const std::function<booksim::SceneOptions(int)>& scene) {
        Session result;
        enum Phase { Opening, Arming, Capturing, Closing, Done } phase = Opening;
        int index = 0;
        int base = 0;
        auto since = std::chrono::steady_clock::now();
        auto phaseSince = since;
        WhileScanning([&](ScanPreviewWindow& scan) {
            ui::CPaintManagerUI& pm = scan.GetPaintManagerUI();
            auto click = [&](const char* name) {
                pm.SendNotify(pm.FindControl(name), ui::DUI_MSGTYPE_CLICK);
            };
            auto fail = [&](const std::string& why) {
                result.failure = why;
                scan.Close(ui::IDCANCEL); // the checks below fail
                phase = Done;
            };
            const auto now = std::chrono::steady_clock::now();
            const bool open = scan.IsInitialised() && g_bCameraClosed.load() == 0 && !scan.IsWaitWindowOpen();
            auto idleAt = [&](int n) {
                return g_nCaptureCount.load() - base == n && g_nProcessedCount.load() - base == n &&
                       scan.IsProcessIdle() != 0;
            };
            if (now - since > 240s) {
                fail("the session took too long, at capture " + std::to_string(index));
            } else if (phase == Opening && open) {
                click(styleButton);
                g_bAutoPageBreak = pageBreak ? 1 : 0;
                base = g_nCaptureCount.load();
                EXPECT_EQ(base, g_nProcessedCount.load());
                result.keySnapshotOn = sim->stats().keySnapshot;
                phase = Arming;
                phaseSince = now;
            } else if (phase == Arming && now - phaseSince > 300ms) {
                const Trigger how = kTriggers[index];
                if (how == Trigger::PageTurn) {
                    // The detector takes its reference frame on the next preview frames: the turn
                    // starts once it has it.
                    if (!static_cast<ui::COptionUI*>(pm.FindControl("GetPhotoOption"))->IsSelected())
                        click("GetPhotoOption");
                    if (scan.GetPreview()->m_bPageTurnStarted == 0)
                        return false;
                    if (pageBreak)
                        sim->turnPage(12); // the next spread of the same book
                    else
                        sim->showScene(scene(index)); // a new sheet laid under the scanner
                } else {
                    sim->showScene(scene(index));
                    if (how == Trigger::Button)
                        click("GetPhoto");
                    else if (how == Trigger::SpaceKey)
                        uit::KeyDown(scan, Qt::Key_Space);
                    else
                        sim->pressSnapshotKey();
                }
                phase = Capturing;
                phaseSince = now;
            } else if (phase == Capturing && g_nCaptureCount.load() - base > index + 1) {
                fail("more captures than triggers at capture " + std::to_string(index));
            } else if (phase == Capturing && idleAt(index + 1)) {
                if (kTriggers[index] == Trigger::PageTurn)
                    click("GetPhotoOption"); // automatic capture off again
                ++index;
                phase = index == static_cast<int>(std::size(kTriggers)) ? Closing : Arming;
                phaseSince = now;
            } else if (phase == Closing && now - phaseSince > 300ms && idleAt(index)) {
                // Nothing more arrives after the last capture.
                result.captures = g_nCaptureCount.load() - base;
                result.countersEqual = g_nCaptureCount.load() == g_nProcessedCount.load();
                result.setPathEnabled = pm.FindControl("setpath_btn")->IsEnabled();
                if (CMyDuiPreviewListUI* list = scan.GetPreviewList()) {
                    for (int i = 0; i < list->GetCount(); ++i) {
                        auto* item = list->GetItem(i);
                        ui::CControlUI* title = item->FindSubControl("sub_ThumbText");
                        result.items.emplace_back(title != nullptr ? title->GetText() : std::string(),
                                                  item->GetUserData());
                    }
                }
                if (const char* out = std::getenv("LEAFSCAN_E2E_OUT"); out != nullptr && *out != '\0')
                    uit::Render(scan).save(QString::fromStdString(
                        (fs::path(out) / (std::string(styleButton) + ".png")).string()));
                click("closebtn");
                result.closed = true;
                phase = Done;
            }
            return phase == Done;
        });
        return result;
    }
};

std::string PageName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "image%05d.jpg", n);
    return name;
}

TEST_F(ScanWindowEndToEnd, BookSpreadsAndSingleSheetsByEveryTriggerBecomeTwelvePages) {
    constexpr int kSpreads = static_cast<int>(std::size(kTriggers));
    constexpr int kSheets = static_cast<int>(std::size(kTriggers));
    constexpr int kPages = kSpreads * kPagesPerSpread + kSheets;

    // Book spreads split into their two pages.
    const Session book = Scan("MulPage", true, [](int i) {
        booksim::SceneOptions scene;
        scene.seed = static_cast<std::uint64_t>(40 + i);
        scene.kind = booksim::SceneKind::OpenBook;
        scene.firstPageNumber = 10 + 2 * i;
        return scene;
    });
    ASSERT_TRUE(book.closed) << book.failure << "\n" << Log();
    EXPECT_TRUE(book.keySnapshotOn) << "the window arms the scanner's key";
    EXPECT_EQ(book.captures, kSpreads);
    EXPECT_TRUE(book.countersEqual);
    EXPECT_TRUE(book.setPathEnabled);
    ASSERT_TRUE(uit::RunUntil([&] { return window->PathList().size() == kSpreads * kPagesPerSpread; }, 60s))
        << "the book's pages reach the main window before the second session";

    // Single sheets, the same triggers.
    const Session sheets = Scan("SinglePage", false, [](int i) {
        booksim::SceneOptions scene;
        scene.seed = static_cast<std::uint64_t>(80 + i);
        scene.kind = booksim::SceneKind::FlatSheet;
        scene.figures = false;
        return scene;
    });
    ASSERT_TRUE(sheets.closed) << sheets.failure << "\n" << Log();
    EXPECT_EQ(sheets.captures, kSheets);
    EXPECT_TRUE(sheets.countersEqual);
    EXPECT_TRUE(sheets.setPathEnabled);

    ASSERT_TRUE(uit::RunUntil(
        [&] {
            auto lock = window->Pages().Hold();
            return window->Pages().Records().size() == static_cast<std::size_t>(kPages);
        },
        60s))
        << Log();
    ASSERT_TRUE(uit::RunUntil([&] { return window->PathList().size() == kPages; }, 60s));

    // The storage folder: exactly the twelve pages and the cache of the originals.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(pages))
        names.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::set<std::string> expected{"cache/"};
    for (int n = 1; n <= kPages; ++n)
        expected.insert(PageName(n));
    EXPECT_EQ(names, expected);

    // Each page decodes and carries its scan information, read by our reader and by exiv2.
    std::map<std::uint32_t, int> pairs; // spread marks and how many pages carry each
    for (int n = 1; n <= kPages; ++n) {
        SCOPED_TRACE(PageName(n));
        const fs::path file = pages / PageName(n);
        EXPECT_FALSE(cv::imread(file.string(), cv::IMREAD_REDUCED_GRAYSCALE_8).empty());
        QuomScanExifInfo info;
        ASSERT_TRUE(ReadQuomScanExifInfo(file.string(), info));
        const bool bookPage = n <= kSpreads * kPagesPerSpread;
        const std::string side = bookPage ? (n % 2 == 1 ? "L" : "R") : "";
        EXPECT_EQ(info.ScanType, bookPage ? 1 : 2);
        EXPECT_EQ(Exiv(file, "Exif.Image.Model"), bookPage ? "1" : "2");
        if (bookPage) {
            EXPECT_EQ(info.PageFlag_LR, side);
            EXPECT_EQ(Exiv(file, "Exif.Image.Copyright"), side);
            EXPECT_NE(info.PagePairIndex, 0u);
            EXPECT_EQ(Exiv(file, "Exif.Image.Make"), std::to_string(info.PagePairIndex));
            ++pairs[info.PagePairIndex];
        }
        EXPECT_EQ(info.StdDpi, g_nOutputDpi.load());
        EXPECT_EQ(Exiv(file, "Exif.Image.XResolution"), std::to_string(g_nOutputDpi.load()) + "/1");
        EXPECT_EQ(Exiv(file, "Exif.Image.YResolution"), std::to_string(g_nOutputDpi.load()) + "/1");
    }
    EXPECT_EQ(pairs.size(), static_cast<std::size_t>(kSpreads)) << "one mark per spread";
    for (const auto& [mark, count] : pairs)
        EXPECT_EQ(count, kPagesPerSpread) << "spread mark " << mark;

    // The originals: one pair per capture and the device's calibration.
    int sources = 0, lines = 0, calibrations = 0;
    for (const auto& e : fs::directory_iterator(pages / "cache")) {
        const std::string name = e.path().filename().string();
        sources += name.ends_with("_src.jpg") ? 1 : 0;
        lines += name.ends_with("_line.jpg") ? 1 : 0;
        calibrations += name == "config.data" ? 1 : 0;
    }
    EXPECT_EQ(sources, kSpreads + kSheets);
    EXPECT_EQ(lines, kSpreads + kSheets);
    EXPECT_EQ(calibrations, 1);

    // The preview lists named their items after the pages they became.
    std::vector<std::pair<std::string, std::string>> items = book.items;
    items.insert(items.end(), sheets.items.begin(), sheets.items.end());
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kPages));
    for (int n = 1; n <= kPages; ++n) {
        EXPECT_EQ(items[static_cast<std::size_t>(n - 1)].first, PageName(n));
        EXPECT_EQ(fs::path(items[static_cast<std::size_t>(n - 1)].second), pages / PageName(n));
    }

    // The main window's list and the page records hold the twelve pages in order.
    {
        auto lock = window->Pages().Hold();
        for (int n = 1; n <= kPages; ++n)
            EXPECT_EQ(fs::path(window->Pages().Records()[static_cast<std::size_t>(n - 1)].csDst),
                      pages / PageName(n));
    }
    for (int n = 1; n <= kPages; ++n)
        EXPECT_EQ(fs::path(window->PathList()[static_cast<std::size_t>(n - 1)]), pages / PageName(n));

    if (const char* out = std::getenv("LEAFSCAN_E2E_OUT"); out != nullptr && *out != '\0') {
        std::ofstream list(fs::path(out) / "list.txt", std::ios::trunc);
        for (const std::string& path : window->PathList())
            list << path << "\n";
    }
    EXPECT_EQ(Count("OpenCamera Successful"), 2) << "the camera was opened once a session\n" << Log();
}

} // namespace
