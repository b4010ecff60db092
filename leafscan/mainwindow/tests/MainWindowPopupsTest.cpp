// The main window's popups: the barcode window over a page with QR codes, its rows and copies, and
// the option popup of each kind with its width, place and the one message it sends.
#include "MainWindowTestAccess.h"
#include "MainWindowTestSupport.h"
#include "lists/FlashPopup.h"
#include "view/ImageControlEx.h"
#include "view/RubberBandControl.h"

#include "common/CustomMessages.h"
#include "core/Thumbnails.h"
#include "mainwindow/BarcodeWnd.h"
#include "mainwindow/SkinFrame.h"
#include "ui/Button.h"
#include "ui/Container.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"
#include "view/RubberBandControl.h"

#include <QClipboard>
#include <QGuiApplication>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <qrencode.h>

using namespace mwtest;

namespace {

// A QR code of the text, 4 pixels a module, with a quiet zone of 4 modules.
cv::Mat DrawQr(const std::string& text) {
    // Version 0 lets the library pick the smallest code that holds the text, so the picture's size
    // grows with the text. A failed encoding returns null and gives an empty picture.
    QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (code == nullptr)
        return {};
    const int scale = 4, margin = 4;
    // The quiet zone counts on both sides: "LS-0042" fits the smallest code, 21 modules wide, so
    // its picture is (21 + 8) * 4 = 116 pixels square.
    const int side = (code->width + 2 * margin) * scale;
    cv::Mat picture(side, side, CV_8UC3, cv::Scalar(255, 255, 255));
    // The library keeps one byte a module, row after row, and only the lowest bit says whether it
    // is dark; the other bits must be masked off. Module (0, 0) lands at pixel (16, 16), inside
    // the white margin.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                cv::rectangle(picture, cv::Rect((x + margin) * scale, (y + margin) * scale, scale, scale),
                              cv::Scalar(0, 0, 0), cv::FILLED);
    QRcode_free(code);
    return picture;
}

// A page carrying the codes side by side.
std::string WriteCodePage(const fs::path& folder, const std::vector<std::string>& texts) {
    // The codes must fit in 900 x 700, since a rectangle reaching past the page makes OpenCV
    // throw. With a first code 116 pixels wide, the second starts at 40 + 116 + 40 = 196.
    cv::Mat page(700, 900, CV_8UC3, cv::Scalar(255, 255, 255));
    int x = 40;
    for (const std::string& t : texts) {
        cv::Mat qr = DrawQr(t);
        // The rectangle is a view onto the page's own pixels and has the code's exact size, so the
        // copy writes into the page instead of allocating a new picture.
        qr.copyTo(page(cv::Rect(x, 60, qr.cols, qr.rows)));
        x += qr.cols + 40;
    }
    const std::string path = (folder / "codes.png").string();
    cv::imwrite(path, page);
    return path;
}

// A window that owns option popups: an anchor button, the scanning window's exposure label, and a
// record of what it is sent.
class PopupOwner : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return "unused.xml"; }
    std::string GetWindowClassName() const override { return "PopupOwner"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        // The paint manager is tied to this window first, because the builder creates the controls
        // against it and the finished tree is then attached to it.
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        ui::CControlUI* root = builder.CreateFromString(
            R"(<Window size="800,500"><VerticalLayout><Control height="100"/>
                 <HorizontalLayout height="32"><Control width="300"/><Button name="anchor" width="90"/>
                 <Button name="ExpLabelOptionBtn" width="120" text="曝光"/><Control/></HorizontalLayout>
                 <Control/></VerticalLayout></Window>)",
            this, &m_pm);
        m_pm.AttachDialog(root);
        m_pm.AddNotifier(this);
        return 0;
    }
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM, ui::LPARAM l, bool& handled) override {
        // Claimed up front and handed back in the last branch, so messages outside the recorded
        // ones go on to their usual handling.
        handled = true;
        // The meaning of the last parameter depends on the message: here it is the width itself,
        // while the messages below carry the address of a string. That string is copied at once,
        // so the record does not depend on the sender keeping it alive.
        if (msg == WM_SCAN_EXP_LABEL_OPTION)
            widths.push_back(static_cast<int>(l));
        else if (msg == WM_MAIN_COLOR_MODE_CHANGED || msg == WM_MAIN_DISPLAY_MODE_CHANGED ||
                 msg == WM_SCAN_EXPOSURE_MANUAL)
            received.push_back({msg, *reinterpret_cast<const std::string*>(l)});
        else
            handled = false;
        return 0;
    }
    std::vector<std::pair<ui::UINT, std::string>> received;
    std::vector<int> widths;
};

// The scanning window stand-in whose window is the popup owner.
class OwnerAsScanWindow : public IScanWindow {
public:
    // Only a reference is kept, so the owner must outlive this object.
    explicit OwnerAsScanWindow(PopupOwner& owner) : m_owner(owner) {}
    ui::HWND GetScanWindowHandle() const override { return m_owner.GetHWND(); }
    void SimulateClose() override {}
    PopupOwner& m_owner;
};

// Expected widths are measured from the text in the program's own font face rather than written as
// numbers, so they hold whatever font the machine really supplies.
int TextWidth(ui::CControlUI* c, int size) {
    return MeasureTextWidth(c->GetText(), CSkinFrame::UiFontFace(), size, false, false, false);
}

} // namespace

TEST_F(MainWindowFixture, CopiedFlashesSitAtTheBoxCornerAndInTheBarcodeWindowsMiddle) {
    ASSERT_TRUE(OpenWindow());
    // The page view's selection band, somewhere on the page.
    RubberBandControl* band = window->CreateBoxTool();
    ASSERT_NE(band, nullptr);
    ASSERT_EQ(window->PageView()->GetRubberBand(), band);
    band->SetPos({310, 420, 520, 610});
    CFlashPopup* flash = window->ShowCopiedTip();
    ASSERT_NE(flash, nullptr);
    const ui::Point corner = window->ClientToScreen({310, 420});
    EXPECT_EQ(flash->GetWindowRect(), (ui::Rect{corner.x, corner.y, corner.x + 200, corner.y + 24}));
    // The barcode window's own flash: in its middle, 200 x 72.
    const std::string page = WriteCodePage(env.root(), {"LS-0042"});
    MainWindowTestAccess::SetPathList(*window, {page}, 0);
    window->EnableEditTools(true);
    uit::Click(*window, "btnBarcode");
    uit::RunUntilIdle();
    ASSERT_NE(window->BarcodeWindow(), nullptr);
    CBarcodeWnd& codes = *window->BarcodeWindow();
    const ui::Rect r = codes.GetWindowRect();
    CFlashPopup* copied = codes.ShowCopiedTip();
    ASSERT_NE(copied, nullptr);
    const int x = r.left + (r.GetWidth() - 200) / 2, y = r.top + (r.GetHeight() - 24) / 2;
    EXPECT_EQ(copied->GetWindowRect(), (ui::Rect{x, y, x + 200, y + 72}));
}

TEST_F(MainWindowFixture, BarcodeWindowListsTheCodesOfThePage) {
    ASSERT_TRUE(OpenWindow());
    const std::string longText = "https://example.org/library/catalogue/records/" + std::string(120, 'x');
    const std::string page = WriteCodePage(env.root(), {"LS-0042", longText});
    MainWindowTestAccess::SetPathList(*window, {page}, 0);
    window->EnableEditTools(true);
    uit::Click(*window, "btnBarcode");
    uit::RunUntilIdle();
    ASSERT_NE(window->BarcodeWindow(), nullptr);
    CBarcodeWnd& codes = *window->BarcodeWindow();
    ASSERT_TRUE(ui::IsWindow(codes.GetHWND()));
    auto* list = uit::FindAs<ui::CContainerUI>(codes, "verBarcodeList");
    ASSERT_EQ(list->GetCount(), 2);
    std::vector<std::string> names;
    for (const std::string& t : codes.GetResults())
        names.push_back(t);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LS-0042", longText}));
    ui::CControlUI* longBox = uit::Find(codes, longText);
    ASSERT_NE(longBox, nullptr);
    EXPECT_EQ(longBox->GetToolTip(), longText);
    EXPECT_NE(
        static_cast<ui::CLabelUI*>(longBox->GetInterface("Label"))->GetTextStyle() & ui::DT_END_ELLIPSIS, 0u);
    EXPECT_EQ(longBox->GetFixedWidth(), CBarcodeWnd::kCheckWidth);

    ui::CControlUI* ok = uit::Find(codes, "OkButton");
    EXPECT_FALSE(ok->IsEnabled());
    // Checking one row enables the copy of the checked ones.
    uit::Click(codes, "LS-0042");
    EXPECT_TRUE(ok->IsEnabled());
    uit::Click(codes, "OkButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "LS-0042\n");
    // A row's own button copies its text alone.
    auto* row = static_cast<ui::CContainerUI*>(longBox->GetParent());
    ui::CControlUI* copy = row->GetItemAt(1);
    EXPECT_EQ(copy->GetName(), "btnCopySingle");
    EXPECT_EQ(copy->GetUserData(), longText);
    uit::ClickAt(codes, copy->GetPos().Center());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), longText);
    uit::Click(codes, "LS-0042");
    EXPECT_FALSE(ok->IsEnabled());

    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
        uit::Render(codes).save(QString::fromUtf8(out) + "/BarcodeWindow.png");

    // Closing it from its own close button tells the main window, which lets it go.
    uit::Click(codes, "closebtn");
    ASSERT_TRUE(uit::RunUntil([this] { return window->BarcodeWindow() == nullptr; }));
    EXPECT_FALSE(uit::FindAs<ui::COptionUI>(*window, "btnBarcode")->IsSelected());
}

TEST_F(MainWindowFixture, PageWithoutCodesOpensNoWindow) {
    ASSERT_TRUE(OpenWindow());
    const std::string page = (env.root() / "blank.png").string();
    cv::imwrite(page, cv::Mat(300, 300, CV_8UC3, cv::Scalar(255, 255, 255)));
    MainWindowTestAccess::SetPathList(*window, {page}, 0);
    window->EnableEditTools(true);
    uit::Click(*window, "btnBarcode");
    uit::RunUntilIdle();
    EXPECT_EQ(window->BarcodeWindow(), nullptr);
    EXPECT_FALSE(uit::FindAs<ui::COptionUI>(*window, "btnBarcode")->IsSelected());
}

TEST(MainWindowBarcodeWnd, KeepsTheFourMostRecentDistinctTexts) {
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> kept;
    };
    // The cases run in order on one window and build on each other. Five texts keep the last four,
    // B to E; then the repeated C adds no second entry and the new F pushes out B, leaving C to F.
    // Repeating F or giving nothing changes nothing.
    const Case cases[] = {
        {{"A", "B", "C", "D", "E"}, {"B", "C", "D", "E"}},
        {{"C", "F"}, {"C", "D", "E", "F"}},
        {{"F", "F"}, {"C", "D", "E", "F"}},
        {{}, {"C", "D", "E", "F"}},
    };
    CBarcodeWnd window;
    for (const auto& c : cases) {
        window.SetResults(c.given);
        EXPECT_EQ(std::vector<std::string>(window.GetResults().begin(), window.GetResults().end()), c.kept);
    }
}

TEST_F(MainWindowFixture, OptionPopupsOfEachKind) {
    ASSERT_TRUE(OpenWindow());
    PopupOwner owner;
    ASSERT_NE(owner.Create(nullptr, "owner", ui::UI_WNDSTYLE_FRAME, 0, 100, 80, 800, 500), nullptr);
    uit::RunUntilIdle();
    ui::CControlUI* anchor = uit::Find(owner, "anchor");
    const ui::Rect a = anchor->GetPos();
    struct Case {
        const char* skin;
        int kind;
        std::vector<const char*> measured;
        int size, extra, yAdjust;
        const char* click;
        ui::UINT message;
        const char* reported;
    };
    const Case cases[] = {
        {"ToolbarColorMode.xml",
         CSkinFrame::kColorModes,
         {"pic_color", "pic_gray", "pic_auto", "pic_Seal", "pic_throld", "pic_Shading", "pic_Unchanged",
          "pic_ancient"},
         12,
         39,
         7,
         "pic_Shading",
         WM_MAIN_COLOR_MODE_CHANGED,
         "pic_shading"},
        {"ToolbarDisplayOptions.xml",
         CSkinFrame::kDisplayOptions,
         {"Display_121", "Display_ud", "Display_lr", "Display_screen"},
         12,
         39,
         5,
         "Display_lr",
         WM_MAIN_DISPLAY_MODE_CHANGED,
         "Display_lr"},
    };
    for (const auto& c : cases) {
        owner.received.clear();
        auto* frame = new CSkinFrame(owner.GetHWND(), anchor, c.skin, 1, c.kind);
        uit::RunUntilIdle();
        ASSERT_TRUE(ui::IsWindow(frame->GetHWND())) << c.skin;
        int widest = 0;
        for (const char* name : c.measured)
            if (uit::Find(*frame, name)->IsVisible())
                widest = std::max(widest, TextWidth(uit::Find(*frame, name), c.size));
        const int width = widest + c.extra;
        const ui::Rect r = frame->GetWindowRect();
        EXPECT_EQ(r.GetWidth(), width) << c.skin;
        const ui::Point expected =
            owner.ClientToScreen({a.left - (width - a.GetWidth()) / 2, a.bottom - c.yAdjust});
        EXPECT_EQ(r.left, expected.x) << c.skin;
        EXPECT_EQ(r.top, expected.y) << c.skin;
        if (c.kind == CSkinFrame::kColorModes) {
            EXPECT_FALSE(uit::Find(*frame, "pic_picture")->IsVisible());
        }
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(*frame).save(QString::fromUtf8(out) + "/" +
                                     QString::fromUtf8(c.skin).replace(".xml", ".png"));
        ASSERT_TRUE(uit::Click(*frame, c.click));
        uit::RunUntilIdle();
        ASSERT_EQ(owner.received.size(), 1u) << c.skin;
        EXPECT_EQ(owner.received[0].first, c.message);
        EXPECT_EQ(owner.received[0].second, c.reported);
    }
    // The picture mode is offered for a page captured in it.
    PageList pages;
    ImageItemInfo page;
    page.nCaptureColorMode = 8;
    pages.Assign({page}, 0);
    auto* frame =
        new CSkinFrame(owner.GetHWND(), anchor, "ToolbarColorMode.xml", 1, CSkinFrame::kColorModes, &pages);
    uit::RunUntilIdle();
    EXPECT_TRUE(uit::Find(*frame, "pic_picture")->IsVisible());
    // Losing the focus closes it without a choice: nothing is sent.
    owner.received.clear();
    frame->SendMessage(ui::WM_KILLFOCUS, 0, 0);
    uit::RunUntilIdle();
    EXPECT_TRUE(owner.received.empty());
}

TEST_F(MainWindowFixture, ExposureLabelPopupOfTheScanningWindow) {
    ASSERT_TRUE(OpenWindow());
    EXPECT_EQ(window->ShowExpLabelOptionFrame(), nullptr); // no scanning window
    PopupOwner owner;
    ASSERT_NE(owner.Create(nullptr, "owner", ui::UI_WNDSTYLE_FRAME, 0, 100, 80, 800, 500), nullptr);
    uit::RunUntilIdle();
    OwnerAsScanWindow scan(owner);
    MainWindowTestAccess::SetScanWindow(*window, &scan);
    CSkinFrame* frame = window->ShowExpLabelOptionFrame();
    ASSERT_NE(frame, nullptr);
    uit::RunUntilIdle();
    EXPECT_EQ(frame->GetKind(), CSkinFrame::kExposureLabel);
    const int width = std::max(TextWidth(uit::Find(*frame, "ExposureManual"), 16),
                               TextWidth(uit::Find(*frame, "ExposureAutomatic"), 16)) +
                      59;
    ASSERT_EQ(owner.widths, (std::vector<int>{width}));
    EXPECT_EQ(frame->GetWindowRect().GetWidth(), width);
    const ui::Rect label = uit::Find(owner, "ExpLabelOptionBtn")->GetPos();
    EXPECT_EQ(frame->GetWindowRect().top,
              owner.ClientToScreen({0, label.top - frame->PM().GetInitSize().cy - 8}).y);
    const std::string text = uit::Find(*frame, "ExposureAutomatic")->GetText();
    ASSERT_TRUE(uit::Click(*frame, "ExposureAutomatic"));
    uit::RunUntilIdle();
    ASSERT_EQ(owner.received.size(), 1u);
    EXPECT_EQ(owner.received[0].first, static_cast<ui::UINT>(WM_SCAN_EXPOSURE_MANUAL));
    EXPECT_EQ(owner.received[0].second, "ExposureAutomatic");
    EXPECT_EQ(uit::Find(owner, "ExpLabelOptionBtn")->GetText(), text);
    // The button fits its new text, with the arrow near its right edge.
    ui::CControlUI* button = uit::Find(owner, "ExpLabelOptionBtn");
    const int fitted = TextWidth(button, 16) + 34;
    EXPECT_EQ(button->GetFixedWidth(), fitted);
    // Closed without a choice it still fits its text.
    button->SetText("曝光曝光曝光");
    frame = window->ShowExpLabelOptionFrame();
    ASSERT_NE(frame, nullptr);
    uit::RunUntilIdle();
    owner.received.clear();
    frame->SendMessage(ui::WM_KILLFOCUS, 0, 0);
    uit::RunUntilIdle();
    EXPECT_TRUE(owner.received.empty());
    EXPECT_EQ(button->GetFixedWidth(), TextWidth(button, 16) + 34);
    EXPECT_NE(button->GetFixedWidth(), fitted);
    MainWindowTestAccess::SetScanWindow(*window, nullptr);
}

TEST(PopupFrames, TheExposureButtonImageIsWellFormed) {
    const std::string image = CSkinFrame::ExposureButtonImage(100);
    // The 8 x 4 arrow is drawn unscaled, 6 pixels from the right edge: for a width of 100 it spans
    // 94 - 8 = 86 to 94.
    EXPECT_EQ(image, "file='../ExpLabelOptionBtnUp.png' source='0,0,8,4' dest='86,12,94,16'");
    // Three attributes with a pair of single quotes each make six. A double quote would end an XML
    // attribute value enclosed in them.
    EXPECT_EQ(std::count(image.begin(), image.end(), '\''), 6);
    EXPECT_EQ(image.find('"'), std::string::npos);
}
