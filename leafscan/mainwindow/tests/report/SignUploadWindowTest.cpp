// The report window and its thread against the service emulator over TLS: a processing-error report
// of the current page, a failed try and a second one, a suggestion, no current page, bad addresses,
// pictures taken out of the report.
#include "OnlineTestSupport.h"

#include "UiTestHarness.h"
#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "dialogs/MsgDialog.h"
#include "mainwindow/SignUploadMsgDlg.h"
#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <opencv2/imgcodecs.hpp>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace fs = std::filesystem;
namespace uit = ui::testing;
using namespace online_test;

namespace {

// Serves both as the key of the emulator's route that a test can make fail and as the filter for
// the posts that FormValue reads.
constexpr const char* kFormPath = "/leafscan/v1/uploadFailureFiles.do";

// Each test drives a real window from inside its modal loop, notes what it sees there in local
// flags, and compares the flags, the recorded boxes and the emulator's requests once the loop has
// ended.
class ReportWindow : public OnlineTest {
protected:
    PageList pageList; // the main window's list: its selected page is the one reported

    void SetUp() override {
        OnlineTest::SetUp();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        // A box is answered with OK as soon as it shows, so no test waits for a user. Tests
        // compare the whole list of texts, so an unexpected box fails them too.
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            boxes.push_back(box.text);
            box.Close(kMsgResultOk);
        };
        // Records the path a click would open and answers true, so the tests can check which file
        // was asked for.
        CSignUploadMsgDlg::OpenHook() = [this](const std::string& target) {
            opened.push_back(target);
            return true;
        };
        pages = home->root() / "pages";
        fs::create_directories(pages);
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // tm_year counts from 1900 and tm_mon from 0, hence the two additions. Month and day are
        // not padded: 5 March 2024 gives "2024-3-5_Pagecraft.log".
        pagecraftLog = std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
                       std::to_string(local.tm_mday) + "_Pagecraft.log";
        // The temporary stream closes at the end of the statement, so the line is on disk before a
        // window opens. A stream creates no folders, so TQ_log has to exist by now.
        std::ofstream(AppFolders::Instance().GetUserDataFolder() + "TQ_log/" + pagecraftLog)
            << "pagecraft line\n";
        g_Log.WriteInfo("[%s--%d]a line of today's log", "ReportWindow", __LINE__);
    }
    void TearDown() override {
        // The hooks capture this fixture, so they are cleared before it goes away.
        CMsgDialog::ShownHook() = nullptr;
        CSignUploadMsgDlg::OpenHook() = nullptr;
        // The report sender outlives a single window, so a report still running gets up to 30
        // seconds to finish before the base fixture is torn down.
        MainWindowReportSender().WaitFor(std::chrono::seconds(30));
        OnlineTest::TearDown();
    }

    // Writes a plain picture 90 wide and 120 high (cv::Mat takes rows first). OpenCV orders the
    // channels blue, green, red, so shade 10 gives blue 10, green 80, red 190. A failed write is
    // reported, but the path is still returned.
    std::string Picture(const std::string& name, int shade) {
        const fs::path file = pages / name;
        EXPECT_TRUE(
            cv::imwrite(file.string(), cv::Mat(120, 90, CV_8UC3, cv::Scalar(shade, 80, 200 - shade))));
        return file.string();
    }
    // Builds a page with its three picture files on disk. The tag keeps the file names of several
    // pages apart, and the shades 10, 60 and 120 make the three pictures differ.
    ImageItemInfo Page(const std::string& tag, int scanStyle) {
        ImageItemInfo page;
        page.csSrc = Picture(tag + "-src.jpg", 10);
        page.csLines = Picture(tag + "-lines.jpg", 60);
        page.csDst = Picture(tag + "-dst.jpg", 120);
        page.nScanStyle = scanStyle;
        return page;
    }
    // `current` is the index of the selected page; -1 stands for no current page.
    void SetPages(std::vector<ImageItemInfo> list, int current) { pageList.Assign(std::move(list), current); }

    // Runs the window modally; `act` runs inside its loop; a window it leaves open ends with 99.
    unsigned RunModal(CSignUploadMsgDlg& w, const std::function<void()>& act) {
        // Created hidden, so that it first appears in ShowModal. A window that does not build
        // returns 0, which no test expects: they look for 1 (delivered) or 99 (left open).
        if (w.Create(nullptr, "SignUploadWindow", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) ==
            nullptr) {
            ADD_FAILURE() << "the window did not build: " << w.GetSkinError();
            return 0;
        }
        w.CenterWindow();
        // Queued before ShowModal and therefore run by its loop. A failed ASSERT inside `act`
        // leaves only that lambda, so the close below still happens and the loop ends.
        QTimer::singleShot(0, [&w, act] {
            uit::RunUntilIdle();
            act();
            // After a delivered report the window has already closed itself; the check keeps its
            // own result from being replaced by 99.
            if (w.GetHWND() && ui::IsWindow(w.GetHWND()))
                w.Close(99);
        });
        return w.ShowModal();
    }
    // Hands the draft to the same shared sender that TearDown waits for.
    static CSignUploadMsgDlg::StartReport Sender() {
        return [](SignUploadDraft draft, ui::HWND window) {
            return MainWindowReportSender().Start(std::move(draft), window);
        };
    }
    // A missing control fails the test, but the ASSERT returns only from this helper; the caller
    // carries on. The same holds for Press and Consent.
    static void SetText(CSignUploadMsgDlg& w, const std::string& name, const std::string& text) {
        ui::CControlUI* c = uit::Find(w, name);
        ASSERT_NE(c, nullptr) << name;
        c->SetText(text);
    }
    // Sends the click notification straight to the window without a mouse event, and does not look
    // at whether the control is visible. PicturesTakenOutAreNotSent uses this to press pictures
    // that are hidden.
    static void Press(CSignUploadMsgDlg& w, const std::string& name) {
        ui::CControlUI* c = uit::Find(w, name);
        ASSERT_NE(c, nullptr) << name;
        w.GetPaintManagerUI().SendNotify(c, ui::DUI_MSGTYPE_CLICK);
    }
    // A control that does not exist counts as disabled, as it counts as hidden in Visible, so a
    // false answer does not prove that the control is there.
    static bool Enabled(CSignUploadMsgDlg& w, const std::string& name) {
        ui::CControlUI* c = uit::Find(w, name);
        return c != nullptr && c->IsEnabled();
    }
    static bool Visible(CSignUploadMsgDlg& w, const std::string& name) {
        ui::CControlUI* c = uit::Find(w, name);
        return c != nullptr && c->IsVisible();
    }
    static void Consent(CSignUploadMsgDlg& w, bool given) {
        auto* box = uit::FindAs<ui::COptionUI>(w, "GotoCheckBox");
        ASSERT_NE(box, nullptr);
        box->Selected(given);
        uit::RunUntilIdle();
    }
    // Fills the texts, gives consent, presses OK and waits for the answer.
    static void Send(CSignUploadMsgDlg& w, const std::string& email) {
        // Only the address is filled in here; a test that needs other texts sets them before the
        // call.
        SetText(w, "SignUploadMailBox", email);
        Consent(w, true);
        Press(w, "SignUploadOk");
        // An address or page the window refuses starts no sending, so the wait is over at once.
        // Running out of time is not reported here; it shows in the caller's result.
        uit::RunUntil([&w] { return !w.IsSending(); }, std::chrono::seconds(30));
        uit::RunUntilIdle();
    }
    static void Shot(CSignUploadMsgDlg& w, const std::string& name) {
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(w).save(QString::fromStdString(std::string(out) + "/" + name + ".png"));
    }
    static std::vector<std::string> Entries(const fs::path& archive) {
        std::vector<std::string> names;
        int error = 0;
        // ZIP_CHECKCONS makes libzip refuse an inconsistent archive, which then yields an empty
        // list. The names come in archive order, which the first test depends on.
        if (zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error)) {
            for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
                names.push_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
            zip_close(z);
        }
        return names;
    }
    // `post` counts from 0 among the posts to the form path. "<missing>" keeps a field that was
    // not sent apart from one sent empty: a suggestion has an empty objectName but no fv at all.
    std::string FormValue(std::size_t post, const char* key) const {
        const auto posts = RequestsTo(kFormPath);
        if (post >= posts.size() || !(*posts[post])["form"].HasMember(key))
            return "<missing>";
        return (*posts[post])["form"][key].GetString();
    }

    fs::path pages;
    std::string pagecraftLog;
    std::vector<std::string> boxes;
    std::vector<std::string> opened;
};

} // namespace

TEST_F(ReportWindow, ProcessingErrorReportGoesUpWithThePagesFilesAndTheUsersTexts) {
    ScopedSimulatedScanner scanner;
    SetPages({Page("p1", 2)}, 0);
    // Held by pointer so that the test can choose when the window object is destroyed and look at
    // its folder before and after.
    auto owned = std::make_unique<CSignUploadMsgDlg>("ReportErrorPic.xml", pageList, Sender());
    CSignUploadMsgDlg& w = *owned;
    // 19 characters and 250 more make 269, so the form should carry the first 200. The & and %
    // would spoil a form body that was not escaped.
    const std::string problem = "Cut & skewed by 5% " + std::string(250, 'x');
    // The cut leaves "Ann&type=1&objectNam". Sent unescaped, it would pass for a type field of its
    // own, which the check for type "2" guards against.
    const std::string firstName = "Ann&type=1&objectName=zz"; // 24 characters: cut to 20
    // The flags start at the opposite of what is expected, so a script that stops early cannot
    // pass.
    bool okBeforeConsent = true, okAfterUncheck = true, waitShown = false, folderPrivate = false;
    bool dest2Hidden = false, visionHidden = false, pagecraftShown = false;
    std::string stored, errorType;
    const unsigned result = RunModal(w, [&] {
        EXPECT_EQ(w.ReportType(), 2);
        okBeforeConsent = Enabled(w, "SignUploadOk");
        // Consent is given and withdrawn again, to see that the OK button follows the box back and
        // does not stay enabled.
        Consent(w, true);
        Consent(w, false);
        okAfterUncheck = Enabled(w, "SignUploadOk");
        // The page has no partner, so there is no second processed picture to show or delete.
        dest2Hidden = !Visible(w, "JpgFileLDest2") && !Visible(w, "DelDest2");
        visionHidden = !Visible(w, "LogFile_Pixmill") && !Visible(w, "LogFile_Pixmill_Control");
        pagecraftShown = Visible(w, "LogFile_Pagecraft");
        const auto perms = fs::status(CSignUploadMsgDlg::ReportFolder()).permissions();
        // No permission bit for group or others may be set: mode 0700 passes, while 0750 leaves
        // 0050 and fails.
        folderPrivate = (perms & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none;
        auto* combo = uit::FindAs<ui::CComboUI>(w, "Combo_Errortype");
        ASSERT_NE(combo, nullptr);
        ASSERT_GT(combo->GetCount(), 1);
        combo->SelectItem(1);
        uit::RunUntilIdle();
        // Taken from the combo itself, so the later comparison does not depend on the wording of
        // the item.
        errorType = combo->GetText();
        SetText(w, "SignUploadProblem", problem);
        SetText(w, "SignUploadFirstName", firstName);
        SetText(w, "SignUploadLastName", "Lee");
        // These two presses go through OpenHook in this order, which gives opened[0] and opened[1]
        // below.
        Press(w, "JpgFileSource");
        Press(w, "LogFile_Pagecraft");
        Shot(w, "report-error");
        SetText(w, "SignUploadMailBox", "ann.lee@example.com");
        Consent(w, true);
        Press(w, "SignUploadOk");
        // Read before the event loop runs again, so the press itself must have put the window into
        // its sending state.
        waitShown = w.IsSending();
        uit::RunUntil([&w] { return !w.IsSending(); }, std::chrono::seconds(30));
    });
    EXPECT_EQ(result, 1u) << LogText();
    EXPECT_FALSE(okBeforeConsent);
    EXPECT_FALSE(okAfterUncheck);
    EXPECT_TRUE(waitShown);
    EXPECT_TRUE(folderPrivate);
    EXPECT_TRUE(dest2Hidden);
    EXPECT_TRUE(visionHidden);
    EXPECT_TRUE(pagecraftShown);
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(fs::path(opened[0]).filename(), "signSources.jpg");
    EXPECT_EQ(fs::path(opened[1]).filename(), pagecraftLog);

    ASSERT_EQ(RequestsTo(kFormPath).size(), 1u);
    EXPECT_EQ(FormValue(0, "type"), "2");
    EXPECT_EQ(FormValue(0, "content"), FirstCharacters(problem, 200));
    EXPECT_EQ(FormValue(0, "content").size(), 200u);
    EXPECT_EQ(FormValue(0, "firstName"), firstName.substr(0, 20));
    EXPECT_EQ(FormValue(0, "lastName"), "Lee");
    EXPECT_EQ(FormValue(0, "email"), "ann.lee@example.com");
    EXPECT_EQ(FormValue(0, "errorType"), errorType);
    EXPECT_EQ(FormValue(0, "sn"), kSerial);
    EXPECT_EQ(FormValue(0, "fv"), "SIMLINE-A1.3.0.7"); // read from the scanner by the report thread
    const std::string key = FormValue(0, "objectName");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(key.rfind(std::string("client-failure-file/") + kSerial + "/", 0), 0u) << key;
    const fs::path object = emulator->ObjectFile(kBucket, key);
    ASSERT_TRUE(fs::exists(object));
    const std::vector<std::string> entries = Entries(object);
    // Source, lines, at least one log and one processed picture; the logs lie between the lines
    // picture and the last entry.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries.front(), "signSources.jpg");
    EXPECT_EQ(entries[1], "signLines.jpg");
    EXPECT_EQ(entries.back(), "signDest1.jpg");
    EXPECT_NE(std::find(entries.begin(), entries.end(), pagecraftLog), entries.end());
    for (const auto& r : Requests())
        EXPECT_TRUE((*r)["tls"].GetBool());
    // The window is gone: so is its folder.
    EXPECT_TRUE(fs::exists(CSignUploadMsgDlg::ReportFolder()));
    // Closing the window leaves the folder in place; destroying the object removes it.
    owned.reset();
    EXPECT_FALSE(fs::exists(CSignUploadMsgDlg::ReportFolder()));
}

TEST_F(ReportWindow, AFailedTryKeepsTheWindowAndTheNextOneIsDelivered) {
    SetPages({Page("p1", 2)}, 0);
    leafscan::emulator::Scenario failing = BaseScenario();
    // Only the form's route answers 500; the other routes keep the base scenario.
    failing.routes[kFormPath].status = 500;
    emulator->SetScenario(failing);
    CSignUploadMsgDlg w("ReportErrorPic.xml", pageList, Sender());
    bool openAfterFailure = false, okAgain = false;
    const unsigned result = RunModal(w, [&] {
        Send(w, "ann@example.com");
        openAfterFailure = ui::IsWindow(w.GetHWND()) && !w.IsSending();
        okAgain = Enabled(w, "SignUploadOk");
        emulator->SetScenario(BaseScenario());
        // Just OK is pressed: the address and the consent of the first try must still be in the
        // window.
        Press(w, "SignUploadOk");
        uit::RunUntil([&w] { return !w.IsSending(); }, std::chrono::seconds(30));
    });
    EXPECT_EQ(result, 1u) << LogText();
    EXPECT_TRUE(openAfterFailure);
    EXPECT_TRUE(okAgain);
    EXPECT_EQ(boxes, std::vector<std::string>{"网络异常，请确保网络正常运行后再试！"});
    // The refused post counts as well as the delivered one.
    EXPECT_EQ(RequestsTo(kFormPath).size(), 2u);
}

TEST_F(ReportWindow, ASuggestionSendsTheFormOnly) {
    ScopedNoScanner noScanner;
    SetPages({Page("p1", 2)}, 0);
    CSignUploadMsgDlg w("UploadMsgDlg.xml", pageList, Sender());
    const unsigned result = RunModal(w, [&] {
        EXPECT_EQ(w.ReportType(), 1);
        EXPECT_FALSE(fs::exists(CSignUploadMsgDlg::ReportFolder()));
        SetText(w, "SignUploadProblem", "Please add 100% zoom & a dark theme");
        Shot(w, "report-suggestion");
        Send(w, "reader@example.org");
    });
    EXPECT_EQ(result, 1u) << LogText();
    EXPECT_EQ(FormValue(0, "type"), "1");
    EXPECT_EQ(FormValue(0, "objectName"), "");
    // No name was entered in this window, so the form carries these fixed ones.
    EXPECT_EQ(FormValue(0, "lastName"), "User_Suggestion");
    EXPECT_EQ(FormValue(0, "firstName"), "Leafscan");
    EXPECT_EQ(FormValue(0, "content"), "Please add 100% zoom & a dark theme");
    EXPECT_EQ(FormValue(0, "fv"), "<missing>"); // no scanner: the form goes without it
    EXPECT_EQ(RequestsTo("/leafscan/v1/token.do").size(), 0u);
    EXPECT_FALSE(fs::exists(CSignUploadMsgDlg::ReportFolder()));
}

// The problem is told in lines of its own: typed with Enter between them, they reach the form so.
TEST_F(ReportWindow, TheProblemTextIsTypedInSeveralLines) {
    ScopedNoScanner noScanner;
    SetPages({Page("p1", 2)}, 0);
    CSignUploadMsgDlg w("UploadMsgDlg.xml", pageList, Sender());
    const QString typed = QStringLiteral("Pages curl.\nThe left edge is cut.");
    bool multiLine = false, lineEditOpen = true;
    const unsigned result = RunModal(w, [&] {
        auto* edit = uit::FindAs<ui::CEditUI>(w, "SignUploadProblem");
        ASSERT_NE(edit, nullptr);
        multiLine = edit->IsMultiLine();
        // The click puts the editor widget in place, so it has to come before the widget is asked
        // for.
        ASSERT_TRUE(uit::Click(w, "SignUploadProblem"));
        QPlainTextEdit* area = edit->GetTextEditWidget();
        ASSERT_NE(area, nullptr);
        lineEditOpen = edit->GetEditWidget() != nullptr;
        for (const QChar c : typed) {
            const bool enter = c == QLatin1Char('\n');
            // Enter is sent as Key_Return with "\r", yet the form must hold "\n", as in `typed`.
            // Other characters carry only their text.
            QKeyEvent press(QEvent::KeyPress, enter ? Qt::Key_Return : Qt::Key_unknown, Qt::NoModifier,
                            enter ? QStringLiteral("\r") : QString(c));
            QApplication::sendEvent(area, &press);
        }
        Shot(w, "report-suggestion-lines");
        Send(w, "reader@example.org");
    });
    EXPECT_EQ(result, 1u) << LogText();
    EXPECT_TRUE(multiLine);
    EXPECT_FALSE(lineEditOpen);
    EXPECT_EQ(FormValue(0, "content"), typed.toStdString());
}

TEST_F(ReportWindow, NoCurrentPageAndBadAddressesSendNothing) {
    SetPages({Page("p1", 2)}, -1);
    {
        CSignUploadMsgDlg w("ReportErrorPic.xml", pageList, Sender());
        bool hint = false;
        const unsigned result = RunModal(w, [&] {
            hint = Visible(w, "NoPageText") && !Visible(w, "PictureRow");
            Shot(w, "report-no-page");
            // The address is a good one, so the missing page is the only reason left for a
            // refusal.
            Send(w, "ann@example.com");
            EXPECT_TRUE(ui::IsWindow(w.GetHWND()));
        });
        EXPECT_EQ(result, 99u);
        EXPECT_TRUE(hint);
        EXPECT_EQ(boxes, std::vector<std::string>{"没有当前页面，无法反馈处理问题！"});
    }
    SetPages({Page("p1", 2)}, 0);
    // No dot in the domain, a plus sign, and an empty address: each must bring up the address
    // message and leave the window open, hence 99.
    for (const char* address : {"ann@example", "ann+tag@example.com", ""}) {
        boxes.clear();
        CSignUploadMsgDlg w("UploadMsgDlg.xml", pageList, Sender());
        EXPECT_EQ(RunModal(w, [&] { Send(w, address); }), 99u);
        EXPECT_EQ(boxes, std::vector<std::string>{"请输入正确的邮箱地址！"}) << address;
    }
    // Covers both halves of the test and every path, not just the form's.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(ReportWindow, PicturesTakenOutAreNotSent) {
    ImageItemInfo left = Page("left", 1);
    // The shared index 7 and bRight on the second page make the two a pair, so the report of the
    // left page offers both processed pictures.
    left.nPagePairIndex = 7;
    ImageItemInfo right = Page("right", 1);
    right.nPagePairIndex = 7;
    right.bRight = 1;
    SetPages({left, right}, 0);
    CSignUploadMsgDlg w("ReportErrorPic.xml", pageList, Sender());
    std::size_t before = 0;
    bool bothShown = false;
    const unsigned result = RunModal(w, [&] {
        before = w.Record().processedPictures.size();
        bothShown = Visible(w, "JpgFileLDest2") && Visible(w, "DelDest2");
        Press(w, "DelDest1");
        Press(w, "DelDest2");
        EXPECT_FALSE(Visible(w, "JpgFileLDest1"));
        EXPECT_FALSE(Visible(w, "JpgFileLDest2"));
        // Drops anything recorded so far, so that the two presses on the removed pictures are
        // judged alone.
        opened.clear();
        Press(w, "JpgFileLDest1");
        Press(w, "JpgFileLDest2");
        EXPECT_TRUE(opened.empty());
        Send(w, "ann@example.com");
    });
    EXPECT_EQ(result, 1u) << LogText();
    EXPECT_EQ(before, 2u);
    EXPECT_TRUE(bothShown);
    const fs::path object = emulator->ObjectFile(kBucket, FormValue(0, "objectName"));
    ASSERT_TRUE(fs::exists(object));
    // Matches signDest1 and signDest2 alike; the report itself is still delivered without them.
    for (const std::string& entry : Entries(object))
        EXPECT_EQ(entry.find("signDest"), std::string::npos) << entry;
}
