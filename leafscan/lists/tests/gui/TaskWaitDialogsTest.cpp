// The task wait dialogs: the task table run on a recording owner, the plain wait dialog and its
// import progress, the close button while a step runs, the count of open dialogs.
#include "WaitTestSupport.h"
#include "common/CustomMessages.h"
#include "core/SharedValues.h"
#include "lists/DlgAuxProcess.h"
#include "lists/WaitWindows.h"
#include "ui/GifAnim.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace waittest;
using std::chrono::milliseconds;

namespace {

// Records every step it is asked to run: its name, the object and whether it ran on the caller's
// thread. A test may hold the steps until it lets them go.
class RecordingOwner : public IAuxProcessMainWindow, public IAuxProcessPageWindow {
public:
    struct Call {
        std::string step;
        const void* owner;
        bool onUiThread;
    };
    // Appended on the thread that runs the step. The tests read it once the modal loop has ended
    // or the dialog is deleted.
    std::vector<Call> calls;
    // Left empty by default, which lets steps run straight through. A test that sets it must do so
    // before the dialog starts its task.
    std::shared_future<void> hold;
    // Atomic because a test reads it while the step may still be held on another thread.
    std::atomic<bool> finished{false};
    // Taken when the owner is constructed, so the owner must be built on the thread that later
    // runs the modal loop; otherwise onUiThread means nothing.
    std::thread::id uiThread = std::this_thread::get_id();

    void AuxProcess_Save() override { Run("AuxProcess_Save"); }
    void AuxProcess_SaveCutBorder() override { Run("AuxProcess_SaveCutBorder"); }
    void AuxProcess_ColorConvert_COLOR_WL() override { Run("COLOR_WL"); }
    void AuxProcess_ColorConvert_CRED() override { Run("CRED"); }
    void AuxProcess_ColorConvert_WHITE_PB() override { Run("WHITE_PB"); }
    void AuxProcess_ColorConvert_GRAY() override { Run("GRAY"); }
    void AuxProcess_ColorConvert_BW() override { Run("BW"); }
    void AuxProcess_ColorConvertWithIntensity() override { Run("WithIntensity"); }
    void AuxProcess_ColorConvert_AUTO() override { Run("AUTO"); }
    void AuxProcess_ColorConvert_UNCHANGED() override { Run("UNCHANGED"); }
    void AuxProcess_ColorConvert_PICTURE() override { Run("PICTURE"); }
    void AuxProcess_ColorConvert_ANCI() override { Run("ANCI"); }
    void AuxProcess_Preview() override { Run("AuxProcess_Preview"); }
    void AuxProcess_PreviewCutBorder() override { Run("AuxProcess_PreviewCutBorder"); }
    // Tasks 8, 11 and 15 all arrive here under the same name; what differs between them is the
    // owner kind given to the dialog.
    void ProcessCurrentPage() override { Run("ProcessCurrentPage"); }

private:
    // Waits first, then records, then sets finished. While a step is held, calls is therefore
    // still empty and finished false, and a true finished means the call is already in the list.
    // The wait comes before the lock so that a held step does not keep the mutex.
    void Run(const char* step) {
        // Waiting on a shared_future without a state is undefined, so an unset hold has to be
        // skipped.
        if (hold.valid())
            hold.wait();
        std::lock_guard lock(m_mutex);
        calls.push_back({step, this, std::this_thread::get_id() == uiThread});
        finished = true;
    }
    std::mutex m_mutex;
};

// Swaps the dialogs' real pause for one that notes its length and returns at once, so the table
// tests can check 500 ms pauses without spending them.
struct WaitDialogTasks : SkinFixture {
    std::vector<milliseconds> pauses;
    void SetUp() override {
        SkinFixture::SetUp();
        // The hook is shared by the dialogs and captures this fixture, so TearDown must clear it
        // before the fixture is destroyed.
        CAuxWaitDialog::PauseHook() = [this](milliseconds pause, std::stop_token) {
            pauses.push_back(pause);
        };
    }
    void TearDown() override {
        CAuxWaitDialog::PauseHook() = nullptr;
        SkinFixture::TearDown();
    }
};

// Creates the dialog without WS_VISIBLE, so it starts hidden, and turns the returned handle into a
// bool for ASSERT_TRUE.
bool Create(ui::CWindowWnd& dlg, const char* title) {
    return dlg.Create(nullptr, title, ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) != nullptr;
}

} // namespace

// Takes each save task through the whole path: the dialog starts the step off the UI thread,
// pauses, then closes itself. For task 8 the dialog is built with ModalWindow and batchWindow, so
// batchWindow must record one ProcessCurrentPage and the pause must be 500 ms.
TEST_F(WaitDialogTasks, SaveTasksRunTheirStepOnTheirOwnerThenPause) {
    struct Case {
        std::uint32_t task;
        const char* step;
        AuxOwnerKind owner;
        milliseconds pause;
    };
    // The two plain saves, tasks 1 and 2, close without a pause; the other thirteen rows keep the
    // dialog up for half a second.
    const milliseconds none{0}, shown{500};
    const Case cases[] = {
        {1, "AuxProcess_Save", AuxOwnerKind::MainWindow, none},
        {2, "AuxProcess_SaveCutBorder", AuxOwnerKind::MainWindow, none},
        {3, "COLOR_WL", AuxOwnerKind::MainWindow, shown},
        {4, "CRED", AuxOwnerKind::MainWindow, shown},
        {5, "WHITE_PB", AuxOwnerKind::MainWindow, shown},
        {6, "GRAY", AuxOwnerKind::MainWindow, shown},
        {7, "BW", AuxOwnerKind::MainWindow, shown},
        {8, "ProcessCurrentPage", AuxOwnerKind::ModalWindow, shown},
        {9, "WithIntensity", AuxOwnerKind::MainWindow, shown},
        {10, "AUTO", AuxOwnerKind::MainWindow, shown},
        {11, "ProcessCurrentPage", AuxOwnerKind::FillHoleWindow, shown},
        {12, "UNCHANGED", AuxOwnerKind::MainWindow, shown},
        {13, "PICTURE", AuxOwnerKind::MainWindow, shown},
        {14, "ANCI", AuxOwnerKind::MainWindow, shown},
        {15, "ProcessCurrentPage", AuxOwnerKind::HandwrittenEraseWindow, shown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        // The fixture outlives the loop's rows, so pauses left by the previous row would spoil the
        // comparison below.
        pauses.clear();
        RecordingOwner mainWindow, batchWindow;
        const bool onMain = c.owner == AuxOwnerKind::MainWindow;
        // The main window has a constructor of its own without a kind; the other windows pass
        // their kind along with the pointer.
        std::unique_ptr<CDlgAuxProcessSave> dlg =
            onMain ? std::make_unique<CDlgAuxProcessSave>("DlgChangeOneModal.xml", &mainWindow)
                   : std::make_unique<CDlgAuxProcessSave>("DlgChangeOneModal.xml", c.owner, &batchWindow);
        dlg->SetTaskType(c.task);
        ASSERT_TRUE(Create(*dlg, "保存辅助处理结果"));
        dlg->CenterWindow();
        // The worker's own close ends the loop with 0.
        EXPECT_EQ(dlg->ShowModal(), 0u);
        const RecordingOwner& ran = onMain ? mainWindow : batchWindow;
        const RecordingOwner& idle = onMain ? batchWindow : mainWindow;
        ASSERT_EQ(ran.calls.size(), 1u);
        EXPECT_EQ(ran.calls[0].step, c.step);
        EXPECT_FALSE(ran.calls[0].onUiThread);
        EXPECT_TRUE(idle.calls.empty());
        // A pause of zero still goes through the hook, so tasks 1 and 2 leave one entry of 0
        // rather than an empty list.
        EXPECT_EQ(pauses, std::vector<milliseconds>{c.pause});
    }
}

// The preview dialog has its own numbering: 1 is AuxProcess_Preview here but AuxProcess_Save in
// the save dialog. Both steps here expect a pause of 0.
TEST_F(WaitDialogTasks, PreviewTasksCloseAsSoonAsTheStepReturns) {
    for (auto [task, step] : {std::pair<std::uint32_t, const char*>{1, "AuxProcess_Preview"},
                              {2, "AuxProcess_PreviewCutBorder"}}) {
        SCOPED_TRACE(task);
        pauses.clear();
        RecordingOwner owner;
        CDlgAuxProcessPreview dlg("DlgChangeOneModal.xml", &owner);
        dlg.SetPreviewType(task);
        ASSERT_TRUE(Create(dlg, "辅助处理预览"));
        EXPECT_EQ(dlg.ShowModal(), 0u);
        ASSERT_EQ(owner.calls.size(), 1u);
        EXPECT_EQ(owner.calls[0].step, step);
        EXPECT_EQ(pauses, std::vector<milliseconds>{milliseconds(0)});
    }
}

TEST_F(WaitDialogTasks, WithoutATaskOfTheTablesWaitsForItsOwner) {
    struct Case {
        bool save;
        std::uint32_t task;
    };
    // 0 and 16 lie just outside the save table's 1 to 15. With such a number no step starts and no
    // pause is made, so the dialog stays until someone closes it.
    for (const Case c : {Case{true, 0}, Case{true, 16}, Case{false, 0}, Case{false, 4}}) {
        SCOPED_TRACE(c.task);
        RecordingOwner owner;
        std::unique_ptr<CAuxWaitDialog> dlg;
        if (c.save) {
            auto save = std::make_unique<CDlgAuxProcessSave>("DlgChangeOneModal.xml", &owner);
            save->SetTaskType(c.task);
            dlg = std::move(save);
        } else {
            auto preview = std::make_unique<CDlgAuxProcessPreview>("DlgChangeOneModal.xml", &owner);
            preview->SetPreviewType(c.task);
            dlg = std::move(preview);
        }
        ASSERT_TRUE(Create(*dlg, ""));
        bool openAfterAWhile = false, closeEnabled = false;
        const unsigned result = RunModal(*dlg, [&] {
            // The condition is never true, so this handles messages for the full 100 ms, giving a
            // dialog that wrongly closes itself time to do so.
            uit::RunUntil([] { return false; }, milliseconds(100));
            openAfterAWhile = ui::IsWindow(dlg->GetHWND());
            closeEnabled = uit::Find(*dlg, "closebtn")->IsEnabled();
            uit::Click(*dlg, "closebtn");
        });
        EXPECT_TRUE(openAfterAWhile);
        EXPECT_TRUE(closeEnabled);
        // 2 is the result of the close button, distinct from the 0 of a dialog that closes itself.
        EXPECT_EQ(result, 2u);
        EXPECT_TRUE(owner.calls.empty());
        EXPECT_TRUE(pauses.empty());
    }
}

// Unlike a number outside the table, which waits for the user, a known task with the wrong owner
// kind must end by itself with 0. RunModal gets no callback here, so nothing in the test closes
// the dialog.
TEST_F(WaitDialogTasks, TaskOfAnotherOwnerClosesWithoutRunning) {
    // Task 8 belongs to the colour-mode window; a dialog of the main window must not guess.
    RecordingOwner owner;
    CDlgAuxProcessSave dlg("DlgChangeOneModal.xml", &owner);
    dlg.SetTaskType(8);
    ASSERT_TRUE(Create(dlg, ""));
    EXPECT_EQ(RunModal(dlg, nullptr), 0u);
    EXPECT_TRUE(owner.calls.empty());
    // And a batch window's dialog does not run a main-window task.
    CDlgAuxProcessSave batch("DlgChangeOneModal.xml", AuxOwnerKind::FillHoleWindow, &owner);
    // Task 3 is COLOR_WL, a main-window step. RecordingOwner could run it, as it implements both
    // interfaces, so it is the kind passed to the constructor that must prevent it.
    batch.SetTaskType(3);
    ASSERT_TRUE(Create(batch, ""));
    EXPECT_EQ(RunModal(batch, nullptr), 0u);
    EXPECT_TRUE(owner.calls.empty());
}

// Holds the step open to look at the dialog in the middle of its work, then deletes the dialog
// with the step still running. The owner is declared before the dialog because the step uses it
// until the dialog's destructor has finished waiting.
TEST_F(WaitDialogTasks, KeepsItsCloseButtonWhileTheStepRunsAndWaitsForIt) {
    RecordingOwner owner;
    std::promise<void> release;
    owner.hold = release.get_future().share();
    auto dlg = std::make_unique<CDlgAuxProcessSave>("DlgChangeOneModal.xml", &owner);
    dlg->SetTaskType(3);
    ASSERT_TRUE(Create(*dlg, ""));
    // The starting values are the opposite of what is expected, so a callback that never ran would
    // fail the checks.
    bool enabled = true, openAfterClick = false, working = false;
    const unsigned result = RunModal(*dlg, [&] {
        enabled = uit::Find(*dlg, "closebtn")->IsEnabled();
        // The button is disabled while the step runs, so this click must have no effect; the
        // window is checked after the messages have been handled.
        uit::Click(*dlg, "closebtn");
        uit::RunUntilIdle();
        openAfterClick = ui::IsWindow(dlg->GetHWND());
        working = dlg->IsWorking();
        // The owner takes it down while the step still runs.
        dlg->Close(7);
    });
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(openAfterClick);
    EXPECT_TRUE(working);
    // 7 comes from the Close call in the callback, which shows that code can end the loop although
    // the user's button cannot.
    EXPECT_EQ(result, 7u);
    EXPECT_FALSE(owner.finished);
    // The release has to come from another thread, since deleting the dialog blocks this one until
    // the step returns. The delay lets the deletion begin first.
    std::jthread later([&release] {
        std::this_thread::sleep_for(milliseconds(100));
        release.set_value();
    });
    // Deleting the dialog waits for the step; the pause after it does not hold anything up.
    CAuxWaitDialog::PauseHook() = nullptr;
    dlg.reset();
    EXPECT_TRUE(owner.finished);
    EXPECT_EQ(owner.calls.size(), 1u);
}

// Uses the real pause: task 6 is one of the 500 ms rows. Only a lower bound is checked, so a slow
// machine cannot fail it.
TEST_F(WaitDialogTasks, PauseKeepsTheDialogUpAfterTheStep) {
    CAuxWaitDialog::PauseHook() = nullptr;
    RecordingOwner owner;
    CDlgAuxProcessSave dlg("DlgChangeOneModal.xml", &owner);
    dlg.SetTaskType(6);
    ASSERT_TRUE(Create(dlg, ""));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dlg.ShowModal(), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(500));
    EXPECT_EQ(owner.calls.size(), 1u);
}

// The count follows the dialog objects, not their windows: scanEnd counts although its window is
// never created, and change still counts after its modal loop has ended. It must be a number
// rather than a flag, since the inner dialog's end may not hide that the outer one is still there.
TEST_F(WaitDialogTasks, DialogsAreCountedWhileTheyExist) {
    // Compared with the value found at the start, so the test does not depend on the count being
    // 0.
    const int before = g_bWaitDialogOpen.load();
    {
        CDlgAuxProcessPreview scanEnd("DlgChangeOneModal.xml", nullptr);
        scanEnd.SetPreviewType(CDlgAuxProcessPreview::kPlainWait);
        EXPECT_EQ(g_bWaitDialogOpen.load(), before + 1);
        {
            // The mode switch opens and closes at once over the scan-end wait.
            CDlgChangeOneModal change("DlgChangeOneModal.xml", nullptr);
            EXPECT_EQ(g_bWaitDialogOpen.load(), before + 2);
            ASSERT_TRUE(Create(change, "单页转换成册或单张"));
            EXPECT_EQ(RunModal(change, nullptr), 0u);
            EXPECT_EQ(g_bWaitDialogOpen.load(), before + 2);
        }
        EXPECT_EQ(g_bWaitDialogOpen.load(), before + 1);
    }
    EXPECT_EQ(g_bWaitDialogOpen.load(), before);
}

TEST_F(WaitDialogTasks, PlainWaitShowsTheImportProgress) {
    CDlgAuxProcessPreview dlg("DlgChangeOneModal.xml", nullptr);
    dlg.SetPreviewType(CDlgAuxProcessPreview::kPlainWait);
    ASSERT_TRUE(Create(dlg, ""));
    EXPECT_EQ(dlg.GetWindowClassName(), "UISkinPickerDialog");
    struct Step {
        ui::WPARAM total;
        ui::LPARAM done;
        const char* text;
    };
    // The count is shown while done is below total: total 10 and done 3 give "3/10". At 10 of 10,
    // at 0 of 0 and at 7 of 5 the fixed import text is shown instead, so neither an empty total
    // nor an overrun reaches the user as numbers.
    const Step steps[] = {{10, 3, "3/10"},
                          {10, 9, "9/10"},
                          {10, 10, "导入中，请稍候..."},
                          {0, 0, "导入中，请稍候..."},
                          {5, 7, "导入中，请稍候..."},
                          {2000, 1, "1/2000"}};
    std::vector<std::string> seen;
    std::string first;
    bool changeOne = false, ringShown = false;
    const unsigned result = RunModal(dlg, [&] {
        // Read before a progress message arrives, when the tip still holds the general wait text
        // rather than the import one.
        first = uit::Find(dlg, "process_tip")->GetText();
        changeOne = uit::Find(dlg, "Change_One")->IsVisible();
        ringShown = uit::Find(dlg, "ring")->IsVisible();
        for (const Step& s : steps) {
            // The loader posts it from its own thread.
            std::jthread([&] {
                ui::PostMessage(dlg.GetHWND(), WM_AUX_IMPORT_PROGRESS, s.total, s.done);
            }).join();
            // The posting thread has been joined, so its message is already queued and is handled
            // here; each text read below belongs to its own step.
            uit::RunUntilIdle();
            seen.push_back(uit::Find(dlg, "process_tip")->GetText());
        }
        // The loader's done notice closes it.
        ui::PostMessage(dlg.GetHWND(), ui::WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(first, "请稍候...");
    EXPECT_TRUE(changeOne);
    EXPECT_TRUE(ringShown);
    // Stops the test on a mismatch, as the loop below uses the same index for both lists.
    ASSERT_EQ(seen.size(), std::size(steps));
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], steps[i].text) << i;
    EXPECT_EQ(result, 0u);
}

// The ring follows SetShowRing, while the Change_One hint depends on the task: type 3 shows it
// with the ring on or off, type 9 does not show it.
TEST_F(WaitDialogTasks, RingOffAndOnlyTheImportShowsItsHint) {
    struct Case {
        std::uint32_t task;
        int showRing;
        bool ring;
        bool changeOne;
    };
    for (const Case c : {Case{3, 0, false, true}, Case{3, 1, true, true}, Case{9, 1, true, false}}) {
        SCOPED_TRACE(c.task);
        CDlgAuxProcessPreview dlg("DlgChangeOneModal.xml", nullptr);
        dlg.SetPreviewType(c.task);
        dlg.SetShowRing(c.showRing);
        ASSERT_TRUE(Create(dlg, ""));
        // Each starts as the opposite of its expected value, so the checks fail if the callback
        // did not fill them in.
        bool ring = !c.ring, running = !c.ring, changeOne = !c.changeOne;
        RunModal(dlg, [&] {
            auto* r = uit::FindAs<ui::CRingUI>(dlg, "ring");
            ring = r->IsVisible();
            // Checked apart from visibility: a ring that is switched off must also stand still,
            // not merely be hidden.
            running = r->IsRunning();
            changeOne = uit::Find(dlg, "Change_One")->IsVisible();
            dlg.Close(1);
        });
        EXPECT_EQ(ring, c.ring);
        EXPECT_EQ(running, c.ring);
        EXPECT_EQ(changeOne, c.changeOne);
    }
}

// The factory returns a plain window pointer to a hidden dialog that already has its place;
// showing and destroying it is left to the caller.
TEST_F(WaitDialogTasks, FromThePlainWaitFactoryCoversTheArea) {
    ui::CWindowWnd owner;
    ASSERT_TRUE(owner.Create(nullptr, "owner", ui::UI_WNDSTYLE_FRAME, 0, 100, 80, 900, 700));
    owner.ShowWindow(true, false);
    uit::RunUntilIdle();
    // In the owner's client coordinates, 600 wide and 500 high. Window rectangles are in screen
    // coordinates, so the corner is converted before comparing.
    const ui::Rect area{20, 40, 620, 540};
    std::unique_ptr<ui::CWindowWnd> wait = CreatePlainWaitWindow(owner.GetHWND(), area);
    ASSERT_NE(wait, nullptr);
    // The factory's return type hides the dialog class, so the cast both checks which dialog it
    // made and gives access to its preview type.
    auto* dlg = dynamic_cast<CDlgAuxProcessPreview*>(wait.get());
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->GetPreviewType(), CDlgAuxProcessPreview::kPlainWait);
    EXPECT_FALSE(wait->IsVisible());
    const ui::Point topLeft = owner.ClientToScreen({area.left, area.top});
    EXPECT_EQ(wait->GetWindowRect(), (ui::Rect{topLeft.x, topLeft.y, topLeft.x + 600, topLeft.y + 500}));
    wait->ShowWindow(true, false);
    uit::RunUntilIdle();
    // The card stays in the middle of the covered area.
    const ui::Rect tip = uit::Find(*wait, "process_tip")->GetPos();
    // The covered area is 500 high with its middle at 250, so the tip has to lie within 100 pixels
    // of it on either side.
    EXPECT_GT(tip.top, 150);
    EXPECT_LT(tip.bottom, 350);
    EXPECT_EQ(uit::Find(*wait, "process_tip")->GetText(), "请稍候...");
    const QImage shot = uit::Render(*wait);
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromUtf8(out) + "/PlainWaitDialog.png");
    // The mask drops the alpha byte. The point near the corner shows the backdrop; x 300 is the
    // middle of the 600 width, and 30 pixels above the tip is still on the white card.
    EXPECT_EQ(shot.pixel(5, 5) & 0xFFFFFF, 0xF5F6F8u);
    EXPECT_EQ(shot.pixel(300, tip.top - 30) & 0xFFFFFF, 0xFFFFFFu);
    // The dialog is destroyed before the window that owns it.
    wait.reset();
    owner.DestroyWindow();
}
