// The video device's settings window: its rows from the device's settings, changes handed to the device
// at once, "OK", "Cancel", closing and "Defaults", a value the device refuses, its words in both
// languages.
#include "VideoPropertyFrame.h"
#include "ReelpaneTestSupport.h"

#include "UiTestHarness.h"
#include "ui/Combo.h"
#include "ui/Option.h"
#include "ui/Slider.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace reelpane::testing;
namespace uit = ui::testing;

namespace {

using Kind = camera::CameraSetting::Kind;

// A camera that has only settings; one of them (id 9) it refuses to change.
class SettingsCamera final : public camera::CaptureDevice {
public:
    // Row numbers are not ids: rows 0 to 3 hold ids 1 to 4, but row 4 holds id 9. Every value
    // differs from its default, so "Defaults" and "Cancel" lead to different results.
    SettingsCamera() {
        auto add = [this](std::uint32_t id, Kind kind, const char* name, int lo, int hi, int def, int value,
                          std::vector<std::string> entries = {}, bool readOnly = false) {
            camera::CameraSetting s;
            s.id = id;
            s.kind = kind;
            s.name = name;
            s.minimum = lo;
            s.maximum = hi;
            s.defaultValue = def;
            s.value = value;
            s.entries = std::move(entries);
            s.readOnly = readOnly;
            held.push_back(s);
        };
        add(1, Kind::Integer, "Brightness", -64, 64, 0, 12);
        add(2, Kind::Boolean, "White Balance, Automatic", 0, 1, 1, 0);
        // The empty entry leaves a gap at index 1, which is also the default. The device's values
        // 0 and 2 therefore become items 0 and 1 of the list.
        add(3, Kind::Menu, "Power Line Frequency", 0, 2, 1, 2, {"Disabled", "", "60 Hz"});
        add(4, Kind::Integer, "Exposure", 3, 2047, 250, 300, {}, true);
        add(9, Kind::Integer, "Gain", 0, 100, 50, 40);
    }
    camera::DeviceDescription description() const override { return {}; }
    bool start(int, int) override { return false; }
    void stop() override {}
    bool isRunning() const override { return false; }
    bool hasStillPin() const override { return false; }
    int extensionSet(int, std::uint8_t*, std::size_t) override { return camera::kErrNotSupported; }
    int extensionGet(int, std::uint8_t*, std::size_t) override { return camera::kErrNotSupported; }
    // Returns a copy, so a caller can alter the held values only through changeSetting.
    std::vector<camera::CameraSetting> settings() override { return held; }
    // Id 9 is refused before the search and keeps its value; an unknown id gives kErrNotSupported.
    // Neither the range nor readOnly is checked here, so a read-only value that stays the same
    // shows that the window did not try to change it.
    int changeSetting(std::uint32_t id, int value) override {
        ++changes;
        if (id == 9)
            return camera::kErrFailed;
        for (auto& s : held)
            if (s.id == id) {
                s.value = value;
                return camera::kOk;
            }
        return camera::kErrNotSupported;
    }
    int value(std::uint32_t id) const {
        for (const auto& s : held)
            if (s.id == id)
                return s.value;
        // Lies below every range in the table, so an id that is not held cannot pass for a real
        // value.
        return -1000;
    }
    std::vector<camera::CameraSetting> held;
    int changes = 0;
};

// The program's translation table of a language, as the skins' texts go through it.
std::map<std::string, std::string> Table(const std::string& lang) {
    // A file that cannot be opened yields an empty table, which the caller must check for.
    std::ifstream in(std::string(LEAFSCAN_SOURCE_DIR) + "/skin/Language/translate_" + lang + ".xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    std::map<std::string, std::string> table;
    // The raw string needs its own delimiter because the pattern itself contains a bracket
    // followed by a quote, which would end a plain one. Only items with these two attributes, in
    // this order and spacing, are found.
    static const std::regex item(R"re(<Item keyText="([^"]*)" dstText="([^"]*)"/>)re");
    // The iterators point into xml, so it has to be a named string that outlives the loop. If a
    // key occurs twice, the later text wins.
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), item); it != std::sregex_iterator(); ++it)
        table[(*it)[1]] = (*it)[2];
    return table;
}

// Opens the settings window on a camera the test can share, and runs the event loop after each
// step so that its effects are there when the test looks.
struct Frame {
    // Members are initialised in the order they are declared: cam takes over the pointer first,
    // then frame is built from cam. With the two declarations swapped, frame would be given a cam
    // that is not yet constructed.
    explicit Frame(std::shared_ptr<SettingsCamera> camera) : cam(std::move(camera)), frame(cam) {
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_NE(frame.Create(nullptr, "Video", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
        frame.ShowWindow(true);
        uit::RunUntilIdle();
    }
    ~Frame() {
        // A test may have ended the window already, so it is closed only if it still exists. The
        // event loop then runs once more while the frame object is still alive.
        if (ui::IsWindow(frame.GetHWND()))
            frame.Close(ui::IDCANCEL);
        uit::RunUntilIdle();
    }
    ui::CControlUI* Find(const std::string& name) { return frame.GetPaintManager()->FindControl(name); }
    void Send(ui::CControlUI* sender, const char* type) {
        frame.GetPaintManager()->SendNotify(sender, type);
        uit::RunUntilIdle();
    }
    // Takes the row, not the setting's id: Slide(4, 90) asks for a change of id 9. The value is
    // set first, because the notification does not carry it.
    void Slide(std::size_t row, int value) {
        // The cast is not checked at run time, so the name given to GetInterface must match the
        // type cast to.
        auto* slider =
            static_cast<ui::CSliderUI*>(Find(CVideoPropertyFrame::EditName(row))->GetInterface("Slider"));
        slider->SetValue(value);
        Send(slider, ui::DUI_MSGTYPE_VALUECHANGED);
    }
    std::shared_ptr<SettingsCamera> cam;
    CVideoPropertyFrame frame;
};

TEST(VideoPropertyFrame, ARowPerSettingInItsKindWithTheDevicesValues) {
    Frame f(std::make_shared<SettingsCamera>());
    ASSERT_EQ(f.frame.Settings().size(), 5u);
    auto* brightness = static_cast<ui::CSliderUI*>(f.Find("Setting0")->GetInterface("Slider"));
    ASSERT_NE(brightness, nullptr);
    EXPECT_EQ(brightness->GetMinValue(), -64);
    EXPECT_EQ(brightness->GetMaxValue(), 64);
    EXPECT_EQ(brightness->GetValue(), 12);
    EXPECT_EQ(f.Find("SettingValue0")->GetText(), "12");
    EXPECT_EQ(f.Find("SettingName0")->GetText(), "Brightness");
    auto* box = static_cast<ui::COptionUI*>(f.Find("Setting1")->GetInterface("Option"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->IsSelected());
    // The list offers the entries the device names, with its value chosen.
    auto* menu = static_cast<ui::CComboUI*>(f.Find("Setting2")->GetInterface("Combo"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetCount(), 2);
    // The device's value 2 is the second item, since the empty entry has none; comparing the text
    // avoids mixing up item position and device value.
    EXPECT_EQ(menu->GetItemAt(menu->GetCurSel())->GetText(), "60 Hz");
    // A setting the device only reports cannot be changed here.
    EXPECT_FALSE(f.Find("Setting3")->IsEnabled());
    EXPECT_TRUE(f.Find("Setting0")->IsEnabled());
}

TEST(VideoPropertyFrame, ItsOwnWordsInEnglishAndInChinese) {
    // The translator is static and would affect windows of later tests. The destructor takes it
    // out even when a failed ASSERT leaves the test early.
    struct Guard {
        ~Guard() { ui::CPaintManagerUI::SetTextTranslator(nullptr); }
    } guard;
    for (const char* lang : {"eng", "zho"}) {
        const auto table = Table(lang);
        ASSERT_FALSE(table.empty()) << lang;
        // The table is captured by copy because the translator stays installed after this pass of
        // the loop has ended. A key without a translation is shown as it is.
        ui::CPaintManagerUI::SetTextTranslator([table](const std::string& key) {
            auto it = table.find(key);
            return it != table.end() ? it->second : key;
        });
        // Built after the translator is in place, so that the window's texts go through it.
        Frame f(std::make_shared<SettingsCamera>());
        const bool english = std::string(lang) == "eng";
        EXPECT_EQ(f.Find("title")->GetText(), english ? "Video" : "视频");
        EXPECT_EQ(f.Find("SettingsDefaults")->GetText(), english ? "Defaults" : "默认值");
        EXPECT_EQ(f.Find("SettingsOk")->GetText(), english ? "OK" : "确定");
        EXPECT_EQ(f.Find("SettingsCancel")->GetText(), english ? "Cancel" : "取消");
        // Every row inside the window.
        const ui::Rect client = f.frame.GetPaintManager()->GetRoot()->GetPos();
        for (std::size_t i = 0; i < f.frame.Settings().size(); ++i) {
            const ui::Rect row = f.Find(CVideoPropertyFrame::RowName(i))->GetPos();
            EXPECT_GE(row.top, client.top) << i;
            // Measured against the top of the OK button rather than the window's bottom edge, so
            // that no row runs in behind the buttons.
            EXPECT_LE(row.bottom, f.Find("SettingsOk")->GetPos().top) << i;
            EXPECT_LE(f.Find(CVideoPropertyFrame::EditName(i))->GetPos().right, client.right) << i;
        }
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(f.frame).save(QString::fromUtf8(out) + "/VideoPropertyFrame-" + lang + ".png");
    }
}

TEST(VideoPropertyFrame, ChangesReachTheDeviceAtOnceAndOnlyOkKeepsThem) {
    struct Case {
        const char* ending; // the button that ends the window, or "" for the window's own close
        bool kept;
    };
    const Case cases[] = {{"SettingsOk", true}, {"SettingsCancel", false}, {"", false}};
    for (const Case& c : cases) {
        // Each ending gets a new camera and window, so every case starts from 12, 0 and 2.
        auto cam = std::make_shared<SettingsCamera>();
        Frame f(cam);
        f.Slide(0, -20);
        // Read while the window is still open: the change must not wait for OK.
        EXPECT_EQ(cam->value(1), -20) << c.ending;
        EXPECT_EQ(f.Find("SettingValue0")->GetText(), "-20");
        auto* box = static_cast<ui::COptionUI*>(f.Find("Setting1")->GetInterface("Option"));
        // Unlike the slider, the box needs no notification sent by hand: selecting it is enough
        // for the change to reach the device.
        box->Selected(true);
        uit::RunUntilIdle();
        EXPECT_EQ(cam->value(2), 1) << c.ending;
        auto* menu = static_cast<ui::CComboUI*>(f.Find("Setting2")->GetInterface("Combo"));
        menu->SelectItem(0);
        uit::RunUntilIdle();
        EXPECT_EQ(cam->value(3), 0) << c.ending;
        if (*c.ending != '\0')
            f.Send(f.Find(c.ending), ui::DUI_MSGTYPE_CLICK);
        else
            ui::PostMessage(f.frame.GetHWND(), ui::WM_CLOSE, 0, 0);
        // The WM_CLOSE is only posted, so it takes this run of the event loop to close the window.
        uit::RunUntilIdle();
        EXPECT_FALSE(ui::IsWindow(f.frame.GetHWND())) << c.ending;
        // Undoing goes back to the value the window found, 12, and not to the default, 0.
        EXPECT_EQ(cam->value(1), c.kept ? -20 : 12) << c.ending;
        EXPECT_EQ(cam->value(2), c.kept ? 1 : 0) << c.ending;
        EXPECT_EQ(cam->value(3), c.kept ? 0 : 2) << c.ending;
        // The read-only exposure stays at 300 whichever way the window ends.
        EXPECT_EQ(cam->value(4), 300) << c.ending;
    }
}

TEST(VideoPropertyFrame, DefaultsAndAValueTheDeviceRefuses) {
    auto cam = std::make_shared<SettingsCamera>();
    Frame f(cam);
    // The device keeps its value: so does the row.
    f.Slide(4, 90);
    EXPECT_EQ(cam->value(9), 40);
    // After the refusal both the text and the slider return to the device's 40, though the slider
    // had already been moved to 90.
    EXPECT_EQ(f.Find("SettingValue4")->GetText(), "40");
    EXPECT_EQ(static_cast<ui::CSliderUI*>(f.Find("Setting4")->GetInterface("Slider"))->GetValue(), 40);
    f.Send(f.Find("SettingsDefaults"), ui::DUI_MSGTYPE_CLICK);
    EXPECT_EQ(cam->value(1), 0);
    EXPECT_EQ(cam->value(2), 1);
    // The device does take the default 1, even though the list has no item for it.
    EXPECT_EQ(cam->value(3), 1);
    EXPECT_EQ(cam->value(4), 300); // read-only: untouched
    EXPECT_EQ(f.Find("SettingValue0")->GetText(), "0");
    // Index 1 of the list is one the device skips: no item shows it.
    auto* menu = static_cast<ui::CComboUI*>(f.Find("Setting2")->GetInterface("Combo"));
    EXPECT_EQ(menu->GetCurSel(), -1);
}

} // namespace
