// The pushed-message window on the offscreen platform: buttons by the kind of notice, what the check
// box stores, the link filter, and the picture fetched from a loopback server of the test's own.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "UiTestHarness.h"
#include "core/ConctrlIni.h"
#include "dialogs/MsgPushWindow.h"
#include "core/PushPicture.h"
#include "platform/net/LoopbackHttpServer.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

namespace fs = std::filesystem;
namespace uit = ui::testing;
using Server = leafscan::net::testing::LoopbackHttpServer;

namespace {

std::string PngBytes(int w, int h, QColor colour) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes.toStdString();
}

Server::Reply Route(const Server::Request& req) {
    Server::Reply r;
    if (req.target == "/wide.png") {
        r.headers = {{"Content-Type", "image/png"}};
        r.body = PngBytes(864, 160, QColor(255, 0, 0)); // twice the box's width
    } else if (req.target == "/small.png") {
        r.body = PngBytes(20, 10, QColor(0, 0, 255));
    } else if (req.target == "/huge.png") {
        r.body = std::string(200 * 1024, '\0'); // past the test's 64 KB cap
        r.sendLength = false;
    } else if (req.target == "/page.html") {
        r.headers = {{"Content-Type", "image/png"}}; // the type lies; the bytes decide
        r.body = "<html><body>not a picture</body></html>";
    } else if (req.target == "/vector.svg") {
        r.body = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
                 "<image href='file:///etc/hostname' width='40' height='40'/></svg>";
    } else if (req.target == "/cut.png") {
        r.body = PngBytes(64, 64, QColor(0, 255, 0)).substr(0, 40);
    } else if (req.target == "/slow.png") {
        r.body = PngBytes(8, 8, QColor(0, 0, 0));
        r.stallBeforeBody = std::chrono::milliseconds(3000);
    } else {
        r.status = 404;
    }
    return r;
}

struct MsgPushFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    std::vector<std::string> opened;

    void SetUp() override {
        uit::EnsureApplication();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        const std::string dataFolder = (env.dataHome() / "QuomInfo/").string();
        fs::create_directories(dataFolder);
        std::ofstream(dataFolder + "config.ini") << "";
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(std::string(LEAFSCAN_SOURCE_DIR) + "/", dataFolder, "config.ini"),
                  0);
        CMsgPushWindow::OpenLinkHook() = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        savedOptions = CMsgPushWindow::PictureOptions();
    }
    void TearDown() override {
        CMsgPushWindow::OpenLinkHook() = [](const std::string&) { return false; };
        CMsgPushWindow::PictureOptions() = savedOptions;
        uit::RunUntilIdle();
    }
    // Shows the window modally, runs `act` inside its loop and answers the modal result; a window
    // that `act` leaves open ends with 99 after a while.
    unsigned RunModal(CMsgPushWindow& w, const std::function<void(CMsgPushWindow&)>& act) {
        EXPECT_TRUE(w.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0)) << w.GetSkinError();
        w.CenterWindow();
        QTimer::singleShot(0, [&w, act] { act(w); });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&w] { w.Close(99); });
        guard.start(5000);
        return w.ShowModal();
    }
    fs::path CacheFolder() const { return env.root() / "home/.cache/leafscan/push"; }
    std::size_t FilesInCache() const {
        std::size_t n = 0;
        if (fs::exists(CacheFolder()))
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(CacheFolder()))
                ++n;
        return n;
    }
    leafscan::net::HttpOptions savedOptions;
};

} // namespace

TEST_F(MsgPushFixture, ButtonsByKindOnlineAndForce) {
    struct Case {
        int msgCode, online, force;
        bool update, cancel, ok, check;
    };
    const Case cases[] = {
        {1, 1, 1, true, false, false, false}, {1, 1, 0, true, true, false, true},
        {1, 0, 1, false, false, true, false}, {1, 0, 0, false, false, true, true},
        {2, 1, 1, true, false, false, false}, {2, 1, 0, true, true, false, true},
        {2, 0, 1, false, false, true, false}, {2, 0, 0, false, false, true, true},
        {3, 1, 0, false, false, true, true},  {0, 0, 0, false, false, true, true},
        {3, 0, 1, true, true, true, true}, // news with force: everything as the skin has it
    };
    for (const Case& c : cases) {
        CMsgPushWindow w;
        w.msgCode = c.msgCode;
        w.online = c.online;
        w.force = c.force;
        w.message = "Version 2.0 is out";
        ASSERT_TRUE(w.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0)) << w.GetSkinError();
        const std::string where =
            std::to_string(c.msgCode) + "/" + std::to_string(c.online) + "/" + std::to_string(c.force);
        EXPECT_EQ(uit::Find(w, "UpdateButton")->IsVisible(), c.update) << where;
        EXPECT_EQ(uit::Find(w, "CancelButton")->IsVisible(), c.cancel) << where;
        EXPECT_EQ(uit::Find(w, "OkButton")->IsVisible(), c.ok) << where;
        EXPECT_EQ(uit::Find(w, "PromptCheckBox")->IsVisible(), c.check) << where;
        EXPECT_EQ(uit::Find(w, "MsgContent")->GetText(), "Version 2.0 is out");
        EXPECT_FALSE(uit::Find(w, "PicInfo")->IsVisible()) << "no picture URL";
        w.Close(2);
        uit::RunUntilIdle();
    }
}

TEST_F(MsgPushFixture, PressedButtonGivesTheResultAndTheTickedBoxAppendsToItsSetting) {
    struct Case {
        int msgCode;
        const char* press;
        bool tick;
        unsigned result;
        const char* key;
        const char* storedAfterTwo;
    };
    const Case cases[] = {
        {2, "CancelButton", true, 2, "MessagePushWindow_FV_State", "&2.0&2.0"},
        {1, "closebtn", true, 2, "MessagePushWindow_SV_State", "&3.1.4&3.1.4"},
        {7, "OkButton", true, 2, "MessagePushWindow_MG_State", "&17&17"},
        {7, "OkButton", false, 2, "MessagePushWindow_MG_State", ""},
        {1, "UpdateButton", true, 1, "MessagePushWindow_SV_State", ""},
        {2, "system close", true, 2, "MessagePushWindow_FV_State", ""},
    };
    for (const Case& c : cases) {
        for (const char* key :
             {"MessagePushWindow_SV_State", "MessagePushWindow_FV_State", "MessagePushWindow_MG_State"})
            g_ConfigIni.WriteString("MessagePushWindow", key, "");
        for (int round = 0; round < 2; ++round) {
            CMsgPushWindow w;
            w.msgCode = c.msgCode;
            w.online = 1; // update, cancel and the check box for notices
            w.newsId = 17;
            w.softwareVersion = "3.1.4";
            w.firmwareVersion = "2.0";
            const std::string press = c.press;
            const bool tick = c.tick;
            unsigned result = RunModal(w, [press, tick](CMsgPushWindow& win) {
                if (tick)
                    uit::FindAs<ui::COptionUI>(win, "PromptCheckBox")->Selected(true);
                if (press == "system close")
                    win.SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
                else if (!uit::Click(win, press))
                    win.Close(98);
            });
            EXPECT_EQ(result, c.result) << c.press << " code " << c.msgCode;
        }
        EXPECT_EQ(g_ConfigIni.ReadString("MessagePushWindow", c.key, ""), c.storedAfterTwo)
            << c.press << " code " << c.msgCode;
    }
}

TEST_F(MsgPushFixture, OnlyCleanWebLinksAreShownAndOpened) {
    struct Case {
        const char* url;
        bool shown;
    };
    const Case cases[] = {
        {"https://example.com/release-notes?v=2", true},
        {"http://example.com/news/17", true},
        {"", false},
        {"file:///home/user/.bashrc", false},
        {"javascript:alert(document.cookie)", false},
        {"leafscan-update://run?x=1", false},
        {"smb://server/share/setup.exe", false},
        {"https://user:password@example.com/", false},
        {"https://example.com/a b", false},
        {"https://example.com/\r\nX-Evil: 1", false},
        {"https://example.com/$(reboot)`id`", false},
        {"--help", false},
    };
    for (const Case& c : cases) {
        opened.clear();
        CMsgPushWindow w;
        w.msgCode = 3;
        w.linkUrl = c.url;
        w.linkText = "Read more";
        RunModal(w, [&c](CMsgPushWindow& win) {
            ui::CControlUI* link = uit::Find(win, "Link");
            EXPECT_EQ(link->IsVisible(), c.shown) << c.url;
            if (c.shown) {
                EXPECT_EQ(link->GetText(), "Read more");
                uit::Click(win, "Link");
            } else {
                // Even a click that reaches the hidden control opens nothing.
                ui::TNotifyUI click;
                click.sType = ui::DUI_MSGTYPE_CLICK;
                click.pSender = link;
                win.Notify(click);
            }
            win.Close(2);
        });
        EXPECT_EQ(opened, c.shown ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
    }
    // A link text without a link shows nothing.
    CMsgPushWindow w;
    w.linkText = "Read more";
    ASSERT_TRUE(w.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0));
    EXPECT_FALSE(uit::Find(w, "Link")->IsVisible());
    w.Close(2);
}

TEST_F(MsgPushFixture, PictureIsFetchedOffTheUiThreadAndMustBeAnImage) {
    Server server(Route);
    leafscan::net::HttpOptions o = PushPictureOptions();
    o.httpsOnly = false; // the loopback server speaks plain http
    o.maxBodyBytes = 64 * 1024;
    o.totalTimeout = std::chrono::milliseconds(600);
    struct Case {
        std::string url;
        bool httpsOnly;
        bool shown;
        QRgb centre; // of the stored picture, when shown
    };
    const Case cases[] = {
        {server.Url("/wide.png"), false, true, qRgb(255, 0, 0)},
        {server.Url("/small.png"), false, true, qRgb(0, 0, 255)},
        {server.Url("/huge.png"), false, false, 0},
        {server.Url("/page.html"), false, false, 0},
        {server.Url("/cut.png"), false, false, 0},
        {server.Url("/vector.svg"), false, false, 0},
        {server.Url("/none.png"), false, false, 0},
        {server.Url("/wide.png"), true, false, 0}, // http where https is required
        {"file:///etc/hostname", false, false, 0},
        {server.Url("/slow.png"), false, false, 0}, // last: the server stays stalled
    };
    for (const Case& c : cases) {
        o.httpsOnly = c.httpsOnly;
        CMsgPushWindow::PictureOptions() = o;
        fs::path stored;
        {
            CMsgPushWindow w;
            w.msgCode = 3;
            w.message = "A new user guide for book scanning is ready.";
            w.linkUrl = "https://example.com/guide";
            w.linkText = "Read the guide";
            w.pictureUrl = c.url;
            ASSERT_TRUE(w.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0));
            // The window is up before the picture is: the download runs elsewhere.
            EXPECT_TRUE(w.PicturePending()) << c.url;
            ASSERT_TRUE(uit::RunUntil([&] { return !w.PicturePending(); })) << c.url;
            EXPECT_EQ(uit::Find(w, "PicInfo")->IsVisible(), c.shown) << c.url;
            stored = w.PictureFile();
            if (c.shown) {
                ASSERT_FALSE(stored.empty()) << c.url;
                EXPECT_EQ(stored.parent_path(), CacheFolder());
                EXPECT_EQ(uit::Find(w, "PicInfo_Label")->GetBkImage(), stored.string());
                QImage img(QString::fromStdString(stored.string()), "PNG");
                ASSERT_FALSE(img.isNull());
                EXPECT_EQ(img.size(), QSize(432, 160)) << "fitted into the picture box";
                EXPECT_EQ(img.pixel(216, 80), c.centre);
                // Fitted with its aspect kept and centred: the wide one fills the width, the small
                // one stays small.
                EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0);
                EXPECT_EQ(qAlpha(img.pixel(2, 80)), c.url.find("small") != std::string::npos ? 0 : 255);
                EXPECT_EQ(FilesInCache(), 1u) << "only the picture stays";
                QImage shown = uit::Render(w);
                ui::Rect box = uit::Find(w, "PicInfo_Label")->GetPos();
                EXPECT_EQ(shown.pixel(box.Center().x, box.Center().y), c.centre) << c.url;
                if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
                    shown.save(QString::fromUtf8(out) + "/MessagePush-" + QString::number(&c - cases) +
                               ".png");
            } else {
                EXPECT_TRUE(stored.empty()) << c.url;
                EXPECT_EQ(FilesInCache(), 0u) << c.url;
            }
            w.Close(2);
            uit::RunUntilIdle();
        }
        EXPECT_FALSE(!stored.empty() && fs::exists(stored)) << "the window's picture goes with it";
    }
}

TEST_F(MsgPushFixture, EveryStoredPictureHasItsOwnName) {
    Server server(Route);
    leafscan::net::HttpOptions o = PushPictureOptions();
    o.httpsOnly = false;
    fs::create_directories(CacheFolder());
    auto a = FetchPushPicture(server.Url("/small.png"), CacheFolder(), 40, 40, o, {});
    auto b = FetchPushPicture(server.Url("/small.png"), CacheFolder(), 40, 40, o, {});
    ASSERT_TRUE(a.ok()) << a.error;
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_NE(a.file, b.file);
    EXPECT_EQ(FilesInCache(), 2u);
    // No folder, no picture, and a clear reason.
    auto none = FetchPushPicture(server.Url("/small.png"), {}, 40, 40, o, {});
    EXPECT_FALSE(none.ok());
    EXPECT_FALSE(none.error.empty());
}
