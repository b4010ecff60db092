// Colour conversion of the shown page: the workers' table and option names, the workers on real pages
// of the file list with a recording stand-in for the conversion calls, a failing conversion that
// leaves the page as it was, and a real conversion that keeps the page's scan information.
#include "mainwindow/ColorConvertPage.h"
#include "MainWindowTestSupport.h"
#include "common/CustomMessages.h"
#include "lists/DlgAuxProcess.h"
#include "pagefile/ScanInfoExif.h"
#include "scan/PageOperations.h"
#include "ui/Option.h"
#include "ui/Slider.h"
#include "view/ImageControlEx.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdio>
#include <iterator>
#include <memory>

using namespace mwtest;

namespace {

// Reads a file whole and unconverted, for byte for byte comparison. A file that can't be opened
// gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a shell command and returns its standard output. The exit status is dropped, and a pipe
// that can't be opened gives an empty string, so a caller sees failure only as missing text.
std::string RunCommand(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 256> buffer{};
    // A pass takes at most 255 characters. Longer lines arrive in pieces and are joined again by
    // the append.
    while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()) != nullptr)
        out += buffer.data();
    return out;
}

} // namespace

TEST(ColorConvertPage, OneRowPerModeWithItsTask) {
    struct Row {
        int mode;
        std::uint32_t task;
        bool leveled;
    };
    // A leveled mode passes the page's intensity to its conversion; the others pass 0, as the step
    // table further down shows.
    const Row expected[] = {{ANCI, 14, false}, {AUTO, 10, false},    {COLOR_WL, 3, false},
                            {GRAY, 6, false},  {PICTURE, 13, false}, {WHITE_PB, 5, true},
                            {CRED, 4, true},   {BW, 7, true},        {UNCHANGED, 12, false}};
    // The loop below looks up only the expected modes, so the size check is what catches an extra
    // row.
    ASSERT_EQ(ColorConvertRows().size(), std::size(expected));
    for (const Row& r : expected) {
        const ColorConvertRow* row = ColorConvertRowOfMode(r.mode);
        ASSERT_NE(row, nullptr) << r.mode;
        EXPECT_EQ(row->task, r.task) << r.mode;
        EXPECT_EQ(row->leveled, r.leveled) << r.mode;
        // The save dialog's table runs the worker of that name for the task.
        const AuxTaskStep* step = FindAuxTask(AuxSaveTasks(), r.task);
        ASSERT_NE(step, nullptr) << r.task;
        EXPECT_STREQ(step->name, row->worker);
    }
    // A mode without a row gives nullptr and not some default row, so callers have to check the
    // pointer.
    EXPECT_EQ(ColorConvertRowOfMode(-1), nullptr);
    EXPECT_EQ(ColorConvertRowOfMode(9), nullptr);
}

// Checks the rule that saves a needless conversion. It depends on four values together, the mode
// asked for, the page's mode, the window's current mode and the page's kind, so the rows change
// one or two at a time.
TEST(ColorConvertPage, NothingHappensWhenThePageHasTheModeAlready) {
    // In these rows kind 1 is a grey page and kind 2 a colour page. It matters only where an
    // unchanged page already looks like the mode asked for.
    struct Row {
        int mode, pageMode, currentMode, kind;
        bool skips;
    };
    const Row rows[] = {
        // Every plain mode: the page has it and the current mode is not -1.
        {ANCI, ANCI, ANCI, 2, true},
        {ANCI, ANCI, -1, 2, false},
        {ANCI, GRAY, GRAY, 2, false},
        {AUTO, AUTO, 0, 2, true},
        {PICTURE, PICTURE, 8, 2, true},
        {WHITE_PB, WHITE_PB, 3, 2, true},
        {CRED, CRED, -1, 2, false},
        {BW, BW, 5, 1, true},
        {UNCHANGED, UNCHANGED, 0, 2, true},
        {UNCHANGED, UNCHANGED, -1, 2, false},
        // Colour: by mode, or with current mode -1 an unchanged colour page.
        {COLOR_WL, COLOR_WL, 1, 2, true},
        {COLOR_WL, COLOR_WL, -1, 2, false},
        {COLOR_WL, UNCHANGED, -1, 2, true},
        {COLOR_WL, UNCHANGED, -1, 1, false},
        {COLOR_WL, UNCHANGED, 0, 2, false},
        // Grey: with current mode 0 an unchanged grey page; otherwise by mode unless -1.
        {GRAY, UNCHANGED, 0, 1, true},
        {GRAY, UNCHANGED, 0, 2, false},
        {GRAY, GRAY, 0, 1, false},
        {GRAY, GRAY, 4, 2, true},
        {GRAY, GRAY, -1, 2, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ColorConvertSkips(r.mode, r.pageMode, r.currentMode, r.kind), r.skips)
            << r.mode << " page " << r.pageMode << " current " << r.currentMode << " kind " << r.kind;
}

// The intensity options share task 9 whatever their prefix, and their last digit must be 1 to 5.
// "BWIntensity4" gives task 9 and intensity 4, while a digit of 0 or 6, or none, gives task 0 and
// intensity 0.
TEST(ColorConvertPage, OptionNamesAndTheirTasks) {
    struct Row {
        const char* name;
        std::uint32_t task;
        int intensity;
    };
    const Row rows[] = {
        {"pic_color", 3, 0},      {"pic_shading", 4, 0},    {"pic_seal", 5, 0},
        {"pic_gray", 6, 0},       {"pic_throld", 7, 0},     {"pic_auto", 10, 0},
        {"pic_unchanged", 12, 0}, {"pic_picture", 13, 0},   {"pic_ancient", 14, 0},
        {"BWIntensity4", 9, 4},   {"SealIntensity1", 9, 1}, {"ShadingIntensity5", 9, 5},
        {"BWIntensity0", 0, 0},   {"BWIntensity6", 0, 0},   {"BWIntensity", 0, 0},
        {"pic_src", 0, 0},        {"Intensity3x", 0, 0},    {"", 0, 0},
    };
    for (const Row& r : rows) {
        // Set to 0 for each row, so a value from the row before can't pass for an answer.
        int intensity = 0;
        EXPECT_EQ(ColorModeTaskOfOption(r.name, &intensity), r.task) << r.name;
        EXPECT_EQ(intensity, r.intensity) << r.name;
    }
}

namespace {

struct Call {
    int mode;
    std::string source;
    int level;
    bool operator==(const Call&) const = default;
};

// A main window with three pages whose conversions are recorded instead of computed. Tests call
// OpenWithPages, wait for Shown, then use Apply or the controls, and read calls, the page records
// and the files.
class ColorConvertWindow : public MainWindowFixture {
protected:
    // Both lists run parallel to the page records: index 1 is the shown page in pages, bases and
    // Record alike.
    std::vector<std::string> pages, bases;
    // Grows over the whole test. Tests clear it before a step whose calls they want to see alone.
    std::vector<Call> calls;
    int answer = 0; // what the stand-in answers

    void SetUp() override {
        MainWindowFixture::SetUp();
        // The waiting dialog's pauses return at once, so the tests don't spend real time in them.
        CAuxWaitDialog::PauseHook() = [](std::chrono::milliseconds, std::stop_token) {};
        // The stand-in writes a grey copy of the source, as a conversion would, unless told to fail.
        ColorConvertCallHook() = [this](int mode, const std::string& source, const std::string& target,
                                        int level) {
            // Recorded before the answer is looked at, so a failing conversion counts as a call
            // too.
            calls.push_back({mode, source, level});
            if (answer != 0) {
                // A failure first leaves a broken target behind. If a worker let it reach the
                // page, the byte comparison in the failure test would show it.
                std::ofstream(target, std::ios::binary) << "half";
                return answer;
            }
            // The output has one channel whatever mode was asked for. Tests use that to tell a
            // converted page (1 channel) from an untouched one (3 channels).
            cv::Mat grey = cv::imread(source, cv::IMREAD_GRAYSCALE);
            cv::imwrite(target, grey);
            return 0;
        };
    }
    // The conversion hook holds this fixture's pointer, so it has to be cleared before the fixture
    // goes away.
    void TearDown() override {
        ColorConvertCallHook() = nullptr;
        CAuxWaitDialog::PauseHook() = nullptr;
        MainWindowFixture::TearDown();
    }

    // Three colour pages with their base pictures and scan information, the second shown.
    void OpenWithPages(int pageMode = UNCHANGED, int channelKind = 2) {
        ASSERT_TRUE(OpenWindow());
        const fs::path folder = env.root() / "pages";
        fs::create_directories(folder / "base");
        // Held to the end of the function, so the three records and the selection are in place
        // before the hold ends.
        auto lock = window->Pages().Hold();
        for (int i = 1; i <= 3; ++i) {
            const std::string path = (folder / ("image0000" + std::to_string(i) + ".jpg")).string();
            const std::string base = (folder / "base" / ("image0000" + std::to_string(i) + ".jpg")).string();
            cv::Mat page(800, 600, CV_8UC3, cv::Scalar(200, 220, 245));
            cv::rectangle(page, {40, 40}, {240, 200}, cv::Scalar(30, 30, 200), cv::FILLED);
            cv::imwrite(path, page);
            cv::imwrite(base, page);
            QuomScanExifInfo info{};
            info.StdDpi = 300;
            // Gives each page a resolution of its own. The shown page is the second, so 300 + 2 =
            // 302 is the value later tests look for to prove that its scan information survived.
            info.RealDpi = 300 + i;
            info.ScanType = 2;
            info.DewrapFlag = "Laser";
            // Has to follow cv::imwrite, which writes the file anew without this information. Only
            // the page gets it, not the base picture.
            EXPECT_TRUE(WriteQuomScanExifInfo(path, info));
            // csBaseImport stays empty, as for a scanned page. The intensity of 1 is the value the
            // step table still expects after the first grey conversion.
            ImageItemInfo record;
            record.csDst = path;
            record.csBase = base;
            record.nColorMode = pageMode;
            record.nChannelKind = channelKind;
            record.nColorIntensity = 1;
            record.nWidth = 600;
            record.nHeight = 800;
            window->Pages().Records().push_back(record);
            pages.push_back(path);
            bases.push_back(base);
        }
        // Indexes count from 0, so this selects the second page. The load is only posted here and
        // happens once the event loop runs, in Shown.
        window->Pages().SetSelection(1);
        window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    }
    bool Shown() {
        const bool shown =
            uit::RunUntil([this] { return window->CurrentIndex() == 1 && window->PageView()->HasImage(); });
        // The condition is never true, so this simply runs the event loop for 300 ms. Work that
        // arrives late is done by then, and the image is checked once more afterwards.
        uit::RunUntil([] { return false; }, std::chrono::milliseconds(300));
        return shown && window->PageView()->HasImage();
    }
    // Returns a copy taken under the hold, so a test can read it freely. It doesn't follow later
    // changes and has to be fetched again after each step.
    ImageItemInfo Record(int index) {
        auto lock = window->Pages().Hold();
        return window->Pages().Records()[static_cast<size_t>(index)];
    }
    // Calls the colour mode code directly, without a click, and returns when the event loop is
    // idle, so results can be checked on the next line.
    void Apply(const std::string& option) {
        window->ColourMode().ApplyColorMode(option);
        uit::RunUntilIdle();
    }
};

} // namespace

// The steps form one sequence and can't be reordered: each starts from the mode and intensity the
// step before left. "BWIntensity2", for example, does nothing only because the page is in colour
// mode by then.
TEST_F(ColorConvertWindow, EachOptionConvertsTheShownPageOnceWithItsCall) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    struct Step {
        const char* option;
        std::vector<Call> calls; // new calls
        int mode;                // page record and window afterwards
        int intensity;
    };
    // Every conversion reads the base picture, not the page. That is why colour can come back
    // after grey or black and white.
    const std::string base = bases[1];
    // Picking a leveled mode sets the intensity to 3, even after "SealIntensity2" had made it 2.
    // Modes without a level pass 0 to the call and leave the record's intensity as it was, 1 at
    // first and 3 later.
    const Step steps[] = {
        {"pic_gray", {{GRAY, base, 0}}, GRAY, 1},
        {"pic_gray", {}, GRAY, 1}, // the page has it
        {"pic_throld", {{BW, base, 3}}, BW, 3},
        {"BWIntensity4", {{BW, base, 4}}, BW, 4},
        {"SealIntensity2", {{BW, base, 2}}, BW, 2}, // task 9 converts in the current mode
        {"pic_seal", {{WHITE_PB, base, 3}}, WHITE_PB, 3},
        {"pic_shading", {{CRED, base, 3}}, CRED, 3},
        {"pic_color", {{COLOR_WL, base, 0}}, COLOR_WL, 3},
        {"pic_color", {}, COLOR_WL, 3},
        {"BWIntensity2", {}, COLOR_WL, 3}, // task 9 in colour mode does nothing
        {"pic_ancient", {{ANCI, base, 0}}, ANCI, 3},
        {"pic_auto", {{AUTO, base, 0}}, AUTO, 3},
        {"pic_picture", {{PICTURE, base, 0}}, PICTURE, 3},
        {"pic_unchanged", {{UNCHANGED, base, 0}}, UNCHANGED, 3},
        {"pic_src", {}, UNCHANGED, 3}, // not a colour task
    };
    for (const Step& s : steps) {
        // Each step lists its new calls only, so an empty list means that the step converted
        // nothing.
        calls.clear();
        Apply(s.option);
        EXPECT_EQ(calls, s.calls) << s.option;
        const ImageItemInfo record = Record(1);
        EXPECT_EQ(record.nColorMode, s.mode) << s.option;
        EXPECT_EQ(record.nColorIntensity, s.intensity) << s.option;
        EXPECT_EQ(window->ColourMode().ShownMode(), s.mode) << s.option;
        EXPECT_FALSE(window->PageView()->m_bModified) << s.option;
    }
    // The view shows the converted (grey) page file without a second decode request.
    EXPECT_EQ(window->PageView()->GetImageFile(), pages[1]);
    EXPECT_TRUE(window->PageView()->HasImage());
    EXPECT_EQ(window->PageView()->FileChannels(), 1);
    // The pages before and after the shown one must keep their mode through all steps.
    EXPECT_EQ(Record(0).nColorMode, UNCHANGED);
    EXPECT_EQ(Record(2).nColorMode, UNCHANGED);
    EXPECT_EQ(window->ColourMode().FailedConversions(), 0);
}

TEST_F(ColorConvertWindow, CurrentModeMinusOneConvertsEvenAPageWithTheMode) {
    OpenWithPages(GRAY, 2);
    ASSERT_TRUE(Shown());
    // The page's record already says GRAY, so only the -1 makes the conversion run. The source
    // button puts the window in this state.
    window->ColourMode().SetShownMode(-1);
    Apply("pic_gray");
    EXPECT_EQ(calls, (std::vector<Call>{{GRAY, bases[1], 0}}));
    EXPECT_EQ(window->ColourMode().ShownMode(), GRAY);
    // Colour of an unchanged colour page with -1 still does nothing.
    {
        // The conversion above recorded GRAY, so the record is set back by hand. The braces end
        // the hold before Apply works on the pages itself.
        auto lock = window->Pages().Hold();
        window->Pages().Records()[1].nColorMode = UNCHANGED;
    }
    window->ColourMode().SetShownMode(-1);
    calls.clear();
    Apply("pic_color");
    EXPECT_TRUE(calls.empty());
}

// With neither a scanned nor an imported base there is no source to convert from. The worker then
// has to leave the file and the record alone.
TEST_F(ColorConvertWindow, EmptyBasePathsLeaveThePageAndTheDialogCloses) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    {
        auto lock = window->Pages().Hold();
        window->Pages().Records()[1].csBase.clear();
        window->Pages().Records()[1].csBaseImport.clear();
    }
    const std::string before = ReadBytes(pages[1]);
    Apply("pic_gray");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadBytes(pages[1]), before);
    EXPECT_EQ(Record(1).nColorMode, UNCHANGED);
    // The waiting dialog is closed even though there was nothing to do. Left open, the flag would
    // still be set.
    EXPECT_EQ(g_bWaitDialogOpen.load(), 0);
}

// Unlike an empty path, a path whose file is gone still changes the record to GRAY. The view gives
// up its image file for the hint, and the page file itself stays on disk.
TEST_F(ColorConvertWindow, AMissingSourceShowsTheHintAndRecordsTheMode) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    fs::remove(bases[1]);
    Apply("pic_gray");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Record(1).nColorMode, GRAY);
    EXPECT_TRUE(window->PageView()->GetImageFile().empty());
    EXPECT_TRUE(fs::exists(pages[1]));
}

TEST_F(ColorConvertWindow, AFailingConversionLeavesThePageAndTheRecord) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    const std::string before = ReadBytes(pages[1]);
    // Three different non-zero answers, all to be treated alike. kPageOpCopiedSource is among
    // them, so that code too must not count as a conversion.
    for (int code : {-1, kPageOpCopiedSource, 7}) {
        answer = code;
        calls.clear();
        Apply("pic_throld");
        // One call in each round shows that the conversion was tried again. Had a failed round
        // recorded BW, the next one could have been skipped.
        EXPECT_EQ(calls.size(), 1u) << code;
        // Whole or not at all: the page file is byte for byte what it was, no temporary stays.
        EXPECT_EQ(ReadBytes(pages[1]), before) << code;
        const ImageItemInfo record = Record(1);
        EXPECT_EQ(record.nColorMode, UNCHANGED) << code;
        EXPECT_EQ(record.nColorIntensity, 1) << code;
        EXPECT_EQ(window->ColourMode().ShownMode(), UNCHANGED) << code;
        EXPECT_TRUE(window->PageView()->HasImage()) << code;
        EXPECT_EQ(window->PageView()->FileChannels(), 3) << code;
    }
    EXPECT_EQ(window->ColourMode().FailedConversions(), 3);
    // The folder holds the three pages and the subfolder with the bases, which is not a regular
    // file. A fourth regular file would be a leftover temporary.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(pages[1]).parent_path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3);
    QuomScanExifInfo info{};
    ASSERT_TRUE(ReadQuomScanExifInfo(pages[1], info));
    EXPECT_EQ(info.RealDpi, 302);
}

// Adds nothing to the fixture; it gives the test below a suite name of its own.
class ShownPageTools : public ColorConvertWindow {};

TEST_F(ShownPageTools, ColourModeKeepsScanInfo) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ColorConvertCallHook() = nullptr; // the page operations themselves
    Apply("pic_gray");
    ASSERT_EQ(window->ColourMode().FailedConversions(), 0);
    EXPECT_EQ(Record(1).nColorMode, GRAY);
    // IMREAD_UNCHANGED keeps the channels of the file. The default mode would turn a grey file
    // into three channels and the next check would fail.
    cv::Mat converted = cv::imread(pages[1], cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(converted.empty());
    EXPECT_EQ(converted.channels(), 1);
    QuomScanExifInfo info{};
    ASSERT_TRUE(ReadQuomScanExifInfo(pages[1], info));
    EXPECT_EQ(info.RealDpi, 302);
    // The scan information is not just carried over: its colour mode follows the conversion, while
    // RealDpi stays at the page's 302.
    EXPECT_EQ(info.ColorMode, GRAY);
    // Read by an outside reader as well.
    const std::string lens =
        RunCommand("exiv2 -q -Pv -g Exif.Photo.LensModel '" + pages[1] + "' 2>/dev/null");
    // Needs the exiv2 program. Its error output is discarded, so if it can't run, lens is empty
    // and this check fails.
    EXPECT_NE(lens.find(std::to_string(GRAY)), std::string::npos) << lens;
}

namespace {

// Works the panes through their controls. Click sends the notification to the named control and
// runs the event loop until idle, so the effect of one click is complete before the next.
class AdjustPane : public ColorConvertWindow {
protected:
    void Click(const std::string& name) {
        window->GetPaintManagerUI().SendNotify(Find(name), ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
    std::string Label(const char* name) { return Find(name)->GetText(); }
};

} // namespace

// Each of the three adjustments keeps a step of its own from -5 to +5. A click that moves the step
// makes a preview, and a click at the limit does nothing at all.
TEST_F(AdjustPane, StepLimitsLabelsAndPreviews) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    Click("t2_Parameter");
    EXPECT_TRUE(Find("ToolPane_Parameter")->IsVisible());
    EXPECT_FALSE(Find("NoiseManualTools")->IsVisible());
    EXPECT_TRUE(Find("ParameterContrast")->IsVisible());
    EXPECT_EQ(Label("sliderContrast"), "0");
    uit::Render(*window).save("/tmp/colour_parameter_pane.png");
    // A null text means that the label isn't checked for that click; previews tells whether the
    // click must mark the view as modified.
    struct Step {
        const char* button;
        const char* label;
        const char* text;
        bool previews;
    };
    std::vector<Step> steps;
    for (int i = 1; i <= 5; ++i)
        steps.push_back({"sliderContrastR", "sliderContrast", nullptr, true});
    steps.push_back({"sliderContrastR", "sliderContrast", "+5", false}); // a sixth: stays, no preview
    steps.push_back({"sliderContrastL", "sliderContrast", "+4", true});
    // Four clicks down to -4, then one that still acts and reaches -5, then one that is refused.
    // This pins the limit to exactly -5.
    for (int i = 0; i < 4; ++i)
        steps.push_back({"sliderAcutanceL", "sliderAcutance", nullptr, true});
    steps.push_back({"sliderAcutanceL", "sliderAcutance", "-5", true});  // at -4: acts
    steps.push_back({"sliderAcutanceL", "sliderAcutance", "-5", false}); // at -5: nothing
    // Crosses zero in both directions. Zero is written without a sign, positive steps with a plus.
    steps.push_back({"sliderBrightL", "sliderBright", "-1", true});
    steps.push_back({"sliderBrightR", "sliderBright", "0", true});
    steps.push_back({"sliderBrightR", "sliderBright", "+1", true});
    for (const Step& s : steps) {
        // Cleared before each click, so that the flag afterwards speaks for this click and not for
        // an earlier one.
        window->PageView()->m_bModified = false;
        Click(s.button);
        if (s.text != nullptr) {
            EXPECT_EQ(Label(s.label), s.text) << s.button;
        }
        EXPECT_EQ(window->PageView()->m_bModified, s.previews) << s.button << " " << Label(s.label);
    }
    // What is left of the clicks: +5 and one back is 4, the lower limit is -5, and -1, 0, +1 ends
    // at 1. The steps don't disturb one another.
    EXPECT_EQ(window->ContrastStep(), 4);
    EXPECT_EQ(window->SharpnessStep(), -5);
    EXPECT_EQ(window->BrightnessStep(), 1);
    EXPECT_EQ(MainWindow::AdjustLabel(0), "0");
    EXPECT_EQ(MainWindow::AdjustLabel(3), "+3");
    EXPECT_EQ(MainWindow::AdjustLabel(-2), "-2");
    // Cancel drops the preview and shows the page file.
    Click("ParameterCancelBtn");
    EXPECT_EQ(Label("sliderContrast"), "0");
    EXPECT_EQ(window->SharpnessStep(), 0);
    EXPECT_FALSE(window->PageView()->m_bModified);
    EXPECT_FALSE(window->PageView()->HasPendingEdit());
}

// A page of known levels: paper 200, a print block 60, a grey figure 128, a thin line and a bar of
// print 60 (2 and 10 pixels wide).
cv::Mat LevelsPage() {
    // Measure reads this page at fixed places, so a shape moved here has to be moved there too.
    cv::Mat page(800, 600, CV_8UC3, cv::Scalar::all(200));
    page(cv::Rect(50, 50, 200, 100)).setTo(cv::Scalar::all(60));
    page(cv::Rect(300, 50, 250, 100)).setTo(cv::Scalar::all(128));
    page(cv::Rect(100, 300, 2, 200)).setTo(cv::Scalar::all(60));
    page(cv::Rect(300, 300, 10, 400)).setTo(cv::Scalar::all(60));
    return page;
}

struct Levels {
    double print, figure, paper;
    int line;     // the darkest level across the thin line
    int barWidth; // pixels of the bar darker than 130
};

// Turns a page into the five numbers the step test compares. The averages are taken at least 20
// pixels inside the print block and the figure, so that changes at their edges don't count as
// changes of level.
Levels Measure(const cv::Mat& bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    Levels l{};
    l.print = cv::mean(g(cv::Rect(80, 70, 140, 60)))[0];
    l.figure = cv::mean(g(cv::Rect(330, 70, 190, 60)))[0];
    l.paper = cv::mean(g(cv::Rect(400, 720, 150, 60)))[0];
    double least = 255;
    // One row of pixels from x = 90 to 111, across the thin line at 100 and 101. The minimum is
    // the line's darkest point, 60 on the untouched page.
    cv::minMaxLoc(g(cv::Rect(90, 400, 22, 1)), &least);
    l.line = static_cast<int>(least);
    // Counts along row 500 from x = 280 to 329, around the bar at 300 to 309. The limit of 130
    // lies halfway between print at 60 and paper at 200, so the untouched page gives 10.
    for (int x = 280; x < 330; ++x)
        l.barWidth += g.at<uchar>(500, x) < 130 ? 1 : 0;
    return l;
}

// Looks at the saved file, not at the preview: each row sets the page back, clicks one button some
// number of times, saves, and compares the levels with those of the untouched page.
TEST_F(AdjustPane, EachStepMovesThePrintAndPaperLevelsTheWayItsLabelSays) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    const cv::Mat untouched = LevelsPage();
    const Levels before = Measure(untouched);
    enum Way { Same, Down, Up };
    struct Row {
        const char* button;
        int clicks;
        Way print, figure, paper, line, bar; // darker (Down) or lighter (Up); the bar narrower or wider
    };
    const Row rows[] = {
        // Contrast spreads the levels apart: print darker, paper lighter, the figure stands out more.
        {"sliderContrastR", 5, Down, Down, Up, Down, Same},
        {"sliderContrastR", 1, Down, Same, Up, Down, Same},
        // and draws them together.
        {"sliderContrastL", 5, Up, Up, Down, Up, Same},
        // Sharpness steepens the edges (a thin line darkens), leaving flat areas as they are; less
        // softens them.
        {"sliderAcutanceR", 5, Same, Same, Same, Down, Same},
        {"sliderAcutanceL", 5, Same, Same, Same, Up, Same},
        // Stroke weight widens or thins the strokes, not the levels of print and paper; thinned by five
        // steps, the thin line is gone.
        {"sliderBrightR", 5, Same, Same, Same, Same, Up},
        {"sliderBrightL", 5, Same, Same, Same, Up, Down},
    };
    // Same allows a drift of 4 levels. A move has to go beyond the given minimum: print at 60 that
    // must darken by 8 has to end below 52.
    const auto check = [](const char* what, double was, double now, Way way, double least) {
        if (way == Same)
            EXPECT_NEAR(now, was, 4.0) << what;
        else if (way == Down)
            EXPECT_LT(now, was - least) << what;
        else
            EXPECT_GT(now, was + least) << what;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.button) + " x" + std::to_string(row.clicks));
        // The row before has saved its result into this file, so every row starts from the
        // untouched page again. Quality 100 keeps the compression from shifting the levels by
        // much.
        ASSERT_TRUE(cv::imwrite(pages[1], untouched, {cv::IMWRITE_JPEG_QUALITY, 100}));
        Click("t2_Parameter"); // the steps back at 0, the page read again
        ASSERT_TRUE(window->PageView()->WaitForImage());
        for (int i = 0; i < row.clicks; ++i)
            Click(row.button);
        // Saving writes the adjusted picture to the page file, which is what gets measured below.
        Click("ParameterSaveBtn");
        ASSERT_TRUE(window->PageView()->WaitForImage());
        const Levels after = Measure(cv::imread(pages[1]));
        check("print", before.print, after.print, row.print, 8);
        check("figure", before.figure, after.figure, row.figure, 5);
        check("paper", before.paper, after.paper, row.paper, 4);
        check("thin line", before.line, after.line, row.line, 8);
        // An unchanged bar may differ by one pixel. A changed one must differ by more than 2, so
        // from 10 it has to reach 13 or more, or 7 or less.
        if (row.bar == Same)
            EXPECT_NEAR(after.barWidth, before.barWidth, 1) << "bar";
        else
            check("bar", before.barWidth, after.barWidth, row.bar == Up ? Up : Down, 2);
        // Whatever the step, print stays darker than the figure and the figure than the paper.
        EXPECT_LT(after.print, after.figure);
        EXPECT_LT(after.figure, after.paper);
    }
}

TEST_F(AdjustPane, SaveWritesTheAdjustedPageKeepingItsScanInformation) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    Click("t2_Parameter");
    Click("sliderContrastR");
    Click("sliderContrastR");
    // Makes sure that there is an edit to save; without one the comparison of the file before and
    // after would say nothing.
    ASSERT_TRUE(window->PageView()->HasPendingEdit());
    const std::string before = ReadBytes(pages[1]);
    Click("ParameterSaveBtn");
    EXPECT_NE(ReadBytes(pages[1]), before);
    EXPECT_FALSE(window->PageView()->m_bModified);
    EXPECT_EQ(Label("sliderContrast"), "+2"); // kept after a save
    QuomScanExifInfo info{};
    ASSERT_TRUE(ReadQuomScanExifInfo(pages[1], info));
    // Saving encodes the picture anew, so the scan information is still there only if the save
    // puts it back.
    EXPECT_EQ(info.RealDpi, 302);
}

// Reset works on the files and the record together: it starts again from the base, scanned or
// imported, and converts to the mode the page was captured in. It asks first.
TEST_F(AdjustPane, ResetCopiesTheBaseAndAppliesTheCaptureModeAgain) {
    struct Row {
        bool imported;
        int captureMode;
    };
    OpenWithPages(GRAY);
    ASSERT_TRUE(Shown());
    const Row rows[] = {{false, GRAY}, {true, BW}};
    for (const Row& r : rows) {
        const std::string importCopy = bases[1] + ".import.jpg";
        // A second base with a path of its own, so the recorded source shows which of the two the
        // reset took.
        cv::imwrite(importCopy, cv::Mat(800, 600, CV_8UC3, cv::Scalar(10, 90, 10)));
        {
            auto lock = window->Pages().Hold();
            window->Pages().Records()[1].csBaseImport = r.imported ? importCopy : std::string();
            if (r.imported)
                window->Pages().Records()[1].csBase.clear(); // an imported picture has no scanned base
            window->Pages().Records()[1].nCaptureColorMode = r.captureMode;
            // In the first row the page already has its capture mode, and one conversion is still
            // expected: a reset doesn't leave it out as an ordinary mode click would.
            window->Pages().Records()[1].nColorMode = GRAY;
        }
        // Puts text in place of the picture. The page can be decoded again at the end of the round
        // only if the reset really wrote it.
        std::ofstream(pages[1], std::ios::binary | std::ios::trunc) << "edited away";
        calls.clear();
        // The answer to the question the reset asks. The last part of the test gives 0 instead,
        // and then neither a call nor a change to the file may follow.
        answers = {kMsgResultOk};
        Click("ParameterReset");
        uit::RunUntilIdle();
        // The capture mode is converted again from the base (the stand-in writes grey into the page).
        ASSERT_EQ(calls.size(), 1u) << r.imported;
        EXPECT_EQ(calls[0].mode, r.captureMode) << r.imported;
        EXPECT_EQ(calls[0].source, r.imported ? importCopy : bases[1]);
        EXPECT_EQ(Record(1).nColorMode, r.captureMode);
        cv::Mat page = cv::imread(pages[1], cv::IMREAD_UNCHANGED);
        EXPECT_FALSE(page.empty()) << r.imported;
    }
    // Declined: nothing changes.
    const std::string before = ReadBytes(pages[1]);
    answers = {0};
    calls.clear();
    Click("ParameterReset");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadBytes(pages[1]), before);
}

TEST_F(AdjustPane, SourceButtonAndColourPaneFlow) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    Click("Toolbar_ColorMode");
    EXPECT_TRUE(Find("ToolPane_ColorMode")->IsVisible());
    uit::Render(*window).save("/tmp/colour_colormode_pane.png");
    // The base becomes plain red (the channels are in BGR order), so the shown pixels tell whether
    // they come from the base or from the page.
    cv::imwrite(bases[1], cv::Mat(800, 600, CV_8UC3, cv::Scalar(0, 0, 255)));
    Click("pic_src");
    // -1 stands for the source picture being shown. The view still names the page file as its
    // image, although the pixels are those of the base.
    EXPECT_EQ(window->ColourMode().ShownMode(), -1);
    EXPECT_EQ(window->PageView()->GetImageFile(), pages[1]);
    // Compares by the largest difference in a single channel and allows 3 levels, since the
    // picture has been through JPEG.
    auto near = [](const cv::Vec3b& a, const cv::Vec3b& b) { return cv::norm(a, b, cv::NORM_INF) <= 3; };
    EXPECT_TRUE(near(window->PageView()->ShownPicture().at<cv::Vec3b>(400, 300), cv::Vec3b(0, 0, 255)));
    // A second click does nothing.
    cv::imwrite(bases[1], cv::Mat(800, 600, CV_8UC3, cv::Scalar(255, 0, 0)));
    Click("pic_src");
    // The base is blue by now. The view still being red shows that the second click didn't read
    // the file again.
    EXPECT_TRUE(near(window->PageView()->ShownPicture().at<cv::Vec3b>(400, 300), cv::Vec3b(0, 0, 255)));
    Click("QuitColormode");
    // Looking at the source is not an edit, so leaving the pane must not leave the page marked as
    // modified.
    EXPECT_FALSE(window->PageView()->m_bModified);
}

TEST_F(AdjustPane, BrushSliderSetsThePenAndItsPreview) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    auto* slider = uit::FindAs<ui::CSliderUI>(*window, "NoiseBrushSlider");
    ASSERT_NE(slider, nullptr);
    slider->SetValue(12);
    // The notification carries no value, so the slider has to be set before it is sent.
    window->GetPaintManagerUI().SendNotify(slider, ui::DUI_MSGTYPE_VALUECHANGED);
    ui::CControlUI* round = Find("ShowRoundSize");
    EXPECT_EQ(round->GetBkImage(), "../Round/RoundSize12.png");
    // The round preview is twice the pen width: a value of 12 picks RoundSize12.png and shows it
    // 24 by 24 pixels.
    EXPECT_EQ(round->GetFixedWidth(), 24);
    EXPECT_EQ(round->GetFixedHeight(), 24);
    EXPECT_EQ(window->PageView()->GetPenWidth(), 12);
    EXPECT_EQ(slider->GetToolTip(), "12");
    // Every value of the range has its picture in the skin.
    for (int v = slider->GetMinValue(); v <= slider->GetMaxValue(); ++v)
        EXPECT_TRUE(fs::exists(kStageShare + "skin/Round/RoundSize" + std::to_string(v) + ".png")) << v;
    // The pen tools switch the view's mode.
    auto* curve = uit::FindAs<ui::COptionUI>(*window, "OptCurve");
    ASSERT_NE(curve, nullptr);
    Click("t2_NoiseManual");
    EXPECT_TRUE(Find("NoiseManualTools")->IsVisible());
    EXPECT_FALSE(Find("ParameterContrast")->IsVisible());
    // Opening the pen tools picks the curve without a click of its own, which puts the view in
    // mode 13 and creates the pen's work file.
    EXPECT_TRUE(curve->IsSelected());
    uit::Render(*window).save("/tmp/colour_pen_tools.png");
    EXPECT_EQ(window->PageView()->GetMode(), 13);
    EXPECT_FALSE(window->PageView()->GetPenWorkFile().empty());
    auto* move = uit::FindAs<ui::COptionUI>(*window, "OptMove");
    move->Selected(true);
    uit::RunUntilIdle();
    // The move option takes the view back to mode 0 while the pane stays open.
    EXPECT_EQ(window->PageView()->GetMode(), 0);
    Click("NoiseManualCancelBtn");
    // Cancel gives up the work file that opening the pen tools had made.
    EXPECT_TRUE(window->PageView()->GetPenWorkFile().empty());
}
