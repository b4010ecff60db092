// The scanning window's messages: the camera layer's events and stills, the saved captures, and the
// results of the processing workers.
#include "scanwindow/ScanPreviewWindow.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PageNaming.h"
#include "core/SharedValues.h"
#include "core/StorageFolder.h"
#include "core/Translation.h"
#include "device/Capabilities.h"
#include "device/SampleGrabber.h"
#include "dialogs/MsgDialog.h"
#include "lists/MyDuiPreviewListUI.h"
#include "scan/ScanState.h"
#include "ui/List.h"
#include "ui/Option.h"
#include "ui/Slider.h"

#include <common/CustomMessages.h>

#include <QString>

#include <filesystem>

namespace fs = std::filesystem;

namespace {
// Event codes with the numbers DirectShow gives them. OnGraphEvent compares them with the result
// of GetGraphEvent, so they have to stay equal to the graph's own values.
constexpr int kEcErrorAbort = 3;
constexpr int kEcClockChanged = 13;
constexpr int kEcPaused = 14;
constexpr int kEcDeviceLost = 31;
} // namespace

ui::LRESULT ScanPreviewWindow::HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) {
    // A double click never reaches the controls while a capture holds them.
    if (uMsg == ui::WM_LBUTTONDBLCLK && !m_bUnlocked)
        return 0;
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

// Marks the message handled before the switch, so a case only has to return; an unknown message
// falls out of the switch, is marked unhandled again and goes to the base class. Workers hand
// their results over as heap objects, and the handlers called here take them as unique_ptr, so
// each payload is freed once even when a handler returns early.
ui::LRESULT ScanPreviewWindow::HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam,
                                                   bool& bHandled) {
    bHandled = true;
    switch (uMsg) {
    case WM_FGNOTIFY:
        OnGraphEvent();
        return 0;
    case WM_SCAN_RECEIVE_IMAGE:
        if (m_pPreview != nullptr)
            m_pPreview->QueryStillPicState();
        return 0;
    case WM_PIC_PROCESSED:
        SetEnabled("SinglePage", true);
        SetEnabled("SynthesisPage", true);
        SetEnabled("AreaScansPage", true);
        SetEnabled("SrcPage", true);
        // The book style's controls stay off in colour mode 8, where ApplyColorOption disabled
        // them; enabling them here regardless would offer a style that mode excludes.
        for (const char* name : {"MulPage", "MulPageBK", "HalfMulPageBK"})
            SetEnabled(name, g_nColorMode != 8);
        return 0;
    case WM_SCAN_PREVIEW_FRAME:
        if (m_pPreview != nullptr)
            m_pPreview->Invalidate();
        return 0;
    case WM_PIC_PAGES_PROCESSED:
        // The item in lParam is adopted, so the sender must have made it with new and must not use
        // it after sending. The counts in wParam are only read.
        OnPagesProcessed(reinterpret_cast<const int*>(wParam),
                         std::unique_ptr<ImageItemInfo>(reinterpret_cast<ImageItemInfo*>(lParam)));
        return 0;
    case WM_SHOW_SCANPREVIEW:
        OnCameraShown();
        return 0;
    case WM_SCAN_REFRESH_LIST:
        if (m_pPreviewList != nullptr) {
            ui::TEventUI event;
            event.Type = static_cast<int>(WM_SCAN_REFRESH_LIST);
            event.wParam = wParam;
            event.lParam = lParam;
            m_pPreviewList->DoEvent(event);
        }
        return 0;
    case WM_SCAN_EXPOSURE_MANUAL: {
        // The text is neither copied by the sender's post nor freed here, so it must still exist
        // when the message is handled. A null pointer becomes an empty string, which
        // OnExposureMode takes as automatic.
        const wchar_t* text = reinterpret_cast<const wchar_t*>(lParam);
        OnExposureMode(text != nullptr ? QString::fromWCharArray(text).toStdString() : std::string());
        return 0;
    }
    case WM_SCAN_EXP_LABEL_OPTION:
        if (ui::CControlUI* button = m_pm.FindControl("ExpLabelOptionBtn")) {
            // A control without a fixed width is measured by its laid-out position. The arrow then
            // sits near the right edge: a width of 100 gives dest 86,12,94,16, an area of 8 by 4
            // like the source.
            const int w = button->GetFixedWidth() > 0 ? button->GetFixedWidth() : button->GetPos().GetWidth();
            button->SetAttribute("normalimage",
                                 "file='../ExpLabelOptionBtnDown.png' source='0,0,8,4' dest='" +
                                     std::to_string(w - 14) + ",12," + std::to_string(w - 6) + ",16'");
        }
        return 0;
    case WM_SCAN_STILL_RECEIVED:
        OnStillReceived(TakePayload<CGrabberCallBackData>());
        return 0;
    case WM_PIC_CAPTURED:
        OnPictureCaptured(TakePayload<CapturedFiles>());
        return 0;
    case WM_PIC_PAGE_DONE:
        OnPageDone(static_cast<int>(wParam), TakePayload<ImageItemInfo>());
        return 0;
    case WM_PIC_PAGES_NOT_WRITTEN:
        OnPagesNotWritten(TakePayload<PageWriteFailure>());
        return 0;
    default:
        break;
    }
    bHandled = false;
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

// Reads one graph event and sorts it into two kinds. An abort or a clock change is only logged,
// while a pause or a lost device marks the camera closed, frees the controls, starts the camera
// timer and shows the wait window, which OnCameraShown closes again.
void ScanPreviewWindow::OnGraphEvent() {
    if (m_pPreview == nullptr)
        return;
    const int event = m_pPreview->GetGraphEvent();
    const long long count = g_count.load();
    switch (event) {
    case kEcErrorAbort:
        g_Log.WriteInfo("[%s--%d]EC_ERRORABORT!------g_count = %lld", "ScanPreviewWindow::HandleMessage",
                        __LINE__, count);
        return;
    case kEcClockChanged:
        g_Log.WriteInfo("[%s--%d]EC_CLOCK_CHANGED!------g_count = %lld", "ScanPreviewWindow::HandleMessage",
                        __LINE__, count);
        return;
    case kEcPaused:
        g_Log.WriteInfo("[%s--%d]EC_PAUSED!------g_count = %lld", "ScanPreviewWindow::HandleMessage",
                        __LINE__, count);
        g_bCameraClosed = 1;
        break;
    case kEcDeviceLost:
        g_Log.WriteInfo("[%s--%d]EC_DEVICE_LOST!------g_count = %lld", "ScanPreviewWindow::HandleMessage",
                        __LINE__, count);
        // A lost device is a closed camera: the start timer looks for it again.
        g_bCameraClosed = 1;
        break;
    default:
        return;
    }
    if (g_bCameraClosed) {
        LockScanControls(false);
        HideFrameSelection();
        if (m_pPreview->GetManager() != nullptr)
            m_pPreview->GetManager()->SetTimer(m_pPreview, PreviewCameraControl::kCameraStartTimer, 200);
    }
    g_Log.WriteInfo("[%s--%d]OpenWaitWindow For Device Disconnected!------g_count = %lld",
                    "ScanPreviewWindow::HandleMessage", __LINE__, count);
    OpenWaitWindow();
}

// Counts the places where secondHalf goes from 0 to 1, so that a run of ones counts once:
// 0,1,1,0,1 gives 2. Only the processed part of the history is looked at, and the minimum keeps
// the index inside the vector when the counter is ahead of it.
int ScanPreviewWindow::CountFinishedSyntheses() const {
    const int n = std::min<int>(g_nProcessedCount.load(), static_cast<int>(m_vecCaptureHistory.size()));
    int finished = 0;
    for (int i = 0; i < n; ++i)
        if (m_vecCaptureHistory[static_cast<std::size_t>(i)].secondHalf == 1 &&
            (i == 0 || m_vecCaptureHistory[static_cast<std::size_t>(i - 1)].secondHalf == 0))
            ++finished;
    return finished;
}

void ScanPreviewWindow::OnPagesProcessed(const int* counts, std::unique_ptr<ImageItemInfo> item) {
    if (m_pPreviewList == nullptr || counts == nullptr || !item)
        return;
    // A finished synthesis took two captures but shows as one page, so the list index falls behind
    // the capture count: count 5 with 2 finished syntheses gives index 3. The result never goes
    // below 0.
    const int index = std::max(counts[0] - CountFinishedSyntheses(), 0);
    const bool skip =
        g_SMStyle == 1 && g_ScanStyle == 1 && !m_bRescanChoiceRecorded && m_pPreviewList->GetCount() > 1;
    if (item->nScanStyle == 4 && !skip)
        m_pPreviewList->InsertPlaceholders(index, counts[1], item->csDst);
}

// A null item reports a failed capture. The second half of a synthesis updates the page that its
// first half added; other items add a row, a page record and, in mode 0, an entry in the name
// groups. The controls are released at the end, except between the two halves of a synthesis.
void ScanPreviewWindow::OnPageDone(int position, std::unique_ptr<ImageItemInfo> item) {
    if (!item) {
        // A capture that failed: counted by its worker; the controls come back.
        UpdateCountLabels();
        LockScanControls(false);
        if (g_SMStyle == 1)
            EnableGetPhoto(true);
        return;
    }
    const int mode = g_SMStyle.load();
    if (item->nScanStyle == 4 && item->nFrontBack == 1) {
        // The combined page of a synthesis replaces the page of its first capture.
        if (position >= 0 && position < static_cast<int>(m_vecPages.size())) {
            ImageItemInfo& record = m_vecPages[static_cast<std::size_t>(position)];
            std::error_code ec;
            // The old base picture is removed only when its path differs from the new one; with
            // equal paths the removal would delete the file the record goes on using. A failed
            // removal is ignored through ec.
            if (!record.csBase.empty() && record.csBase != item->csBase)
                fs::remove(record.csBase, ec);
            record.csBase = item->csBase;
        }
        if (m_pPreviewList != nullptr) {
            const int index = mode == 1 ? 0 : position;
            m_pPreviewList->FreshImgStatus(index, item->csDst, false);
            m_pPreviewList->FreshCtrlStatus(index, false);
        }
    } else {
        // A new page.
        if (m_pPicList != nullptr) {
            char text[64];
            // The row number is padded to five digits, so 7 gives image00007.jpg. This is the
            // row's label; the page's real path stays in the item.
            std::snprintf(text, sizeof text, "%s%05d.jpg", "image", m_nNextRow);
            auto* row = new ui::CListLabelElementUI;
            row->SetText(text);
            row->SetEnabled(false);
            m_pPicList->Add(row);
        }
        ++m_nNextRow;
        // The record is a copy, since the item ends with this call. A later second half finds its
        // page in this vector by position, so the order of the records matters.
        m_vecPages.push_back(*item);
        if (mode == 0) {
            AddFileToRuleGroup(m_vecNameGroups, *item, m_bNameRuleChanged != 0);
            SortRuleGroups(m_vecNameGroups, &m_rule, 50);
        }
        if (m_pPreviewList != nullptr) {
            int target = position;
            const int count = m_pPreviewList->GetCount();
            if (mode == 1) {
                // In mode 1 a position past the end of the list is mapped to entry 0 or 1. With
                // position 7, two entries and a right page of a full spread under automatic page
                // break, the target is 1; if one of these conditions fails, it is 0.
                if (target >= count) {
                    target = g_ScanStyle == 1 && m_nCaptureFlag != 1 && m_nCaptureFlag != 2 &&
                                     g_bAutoPageBreak != 0 && !g_bHalfBookMode && item->bHalfPage == 0 &&
                                     item->bRight == 1
                                 ? 1
                                 : 0;
                } else if (g_ScanStyle == 1 && item->bHalfPage == 0 && !m_bRescanChoiceRecorded) {
                    target = item->bRight != 0 ? 1 : 0;
                }
            }
            // The mapping above can give 1 while the list holds a single entry, so the range is
            // checked again before the entry is refreshed.
            if (target >= 0 && target < m_pPreviewList->GetCount()) {
                m_pPreviewList->FreshImgStatus(target, item->csDst, true);
                m_pPreviewList->FreshCtrlStatus(target, false);
                if (mode != 1 && mode != 2)
                    m_pPreviewList->UpdateToProcessedThumbnail(target, item->csDst);
            }
            m_pPreviewList->ScrollToEnd();
        }
    }
    // The counts, the list and the controls follow the finished page.
    UpdateCountLabels();
    if (m_pPreviewList != nullptr)
        m_pPreviewList->Invalidate();
    if (item->nScanStyle == 4 && item->nFrontBack == 0 && g_bSynthSecondHalf)
        FreshSynInfo(true);
    else
        LockScanControls(false);
    if (mode == 1)
        EnableGetPhoto(true);
}

void ScanPreviewWindow::OnPagesNotWritten(std::unique_ptr<PageWriteFailure> failure) {
    if (!failure)
        return;
    // Its places show no picture: nothing stands for a page that is not there.
    if (m_pPreviewList != nullptr) {
        // In mode 1 the marks start at the top of the list. Otherwise listIndex 4 with 2 places
        // marks entries 4 and 5.
        const int first = g_SMStyle == 1 ? 0 : failure->listIndex;
        for (int i = first; i < first + failure->places; ++i)
            m_pPreviewList->MarkNotSaved(i, TranslateText("未保存"));
        m_pPreviewList->Invalidate();
    }
    // Folder and error are copied first because the failure is moved into m_vecUnsaved below,
    // while the notice still needs both.
    const std::string folder = failure->folder;
    const int error = failure->error;
    KeepCaptureFiles(*failure);
    m_vecUnsaved.push_back(std::move(*failure));
    UpdateCountLabels();
    LockScanControls(false);
    if (g_SMStyle == 1)
        EnableGetPhoto(true);
    ShowStorageFolder();
    // Told in a box once per folder; the storage control keeps telling while captures wait.
    if (m_bStorageNoticeShown || m_bStorageNoticeOpen)
        return;
    // Both flags are set before the box opens, so a further failure handled while it is up returns
    // at the test above and opens no second box.
    m_bStorageNoticeShown = true;
    m_bStorageNoticeOpen = true;
    const std::string text = TranslateText("页面无法保存到该文件夹：") + " " +
                             (folder.empty() ? TranslateText("（没有存储位置）") : folder) + " (" +
                             StorageErrorText(error) + "). " +
                             TranslateText("拍摄的图片已保留。请选择其他存储位置，图片将保存到那里。");
    ResolvedScanPreviewDialogs().notice(GetHWND(), text, kMsgIconInfo, 0);
    m_bStorageNoticeOpen = false;
}

void ScanPreviewWindow::OnCameraShown() {
    CloseWaitWindow();
    FitPreviewArea();
    if (m_pPreview == nullptr)
        return;
    if (g_ScanStyle == 1 && m_pPreview->GetManager() != nullptr)
        m_pPreview->GetManager()->SetTimer(m_pPreview, PreviewCameraControl::kBookHintTimer, 3000);
    // OnGraphEvent hides the frame selection when the camera goes, so it is shown again here if
    // the area style is still selected.
    if (ui::COptionUI* area = Option("AreaScansPage"); area != nullptr && area->IsSelected())
        ShowFrameSelection();
    ui::CControlUI* buzzerGroup = m_pm.FindControl("SetBuzzer");
    if (buzzerGroup != nullptr && buzzerGroup->IsVisible() && m_pPreview->GetCamera() != nullptr) {
        // For model 38 the switch follows the stored setting and the camera's buzzer is turned
        // off; for other models the camera itself is asked. The BuzzerSwitch click makes the same
        // split.
        if (g_nCurrentModel == 38) {
            m_pPreview->GetCamera()->SetBuzzerOpened(false);
            m_bBuzzerOn = g_ConfigIni.ReadInt("ScanParam", "BuzzerSwitch", 0);
        } else {
            m_bBuzzerOn = m_pPreview->GetCamera()->GetBuzzerStatus() ? 1 : 0;
        }
        if (ui::COptionUI* option = Option("BuzzerSwitch"))
            option->Selected(m_bBuzzerOn != 0, false);
    }
    if (ui::CControlUI* picture = m_pm.FindControl("model_picture"))
        picture->SetVisible(g_bIQSwitchSupported != 0);
}

// Switches the one exposure slider between two scales and records the choice in
// m_bSoftwareExposure, by which Notify reads later slider values. Text other than
// "ExposureManual", including an empty one, selects the automatic branch.
void ScanPreviewWindow::OnExposureMode(const std::string& option) {
    if (g_bCameraClosed || m_pPreview == nullptr)
        return;
    if (option == "ExposureManual") {
        char first = 0, second = 0;
        if (m_pPreview->GetCamera() != nullptr)
            m_pPreview->GetCamera()->ReadDeviceIdHead(first, second);
        // The detour through unsigned char keeps bytes above 127 positive where char is signed:
        // 0xC8 becomes 200, not -56. Without a camera both stay 0.
        const int a = static_cast<unsigned char>(first), b = static_cast<unsigned char>(second);
        m_pPreview->SetExposureMode(false, a, b);
        if (m_pExposure != nullptr) {
            m_pExposure->SetMinValue(0);
            m_pExposure->SetMaxValue(204);
            m_pExposure->SetChangeStep(1);
            // The manual slider runs against the device value: a first byte of 50 puts it at 154,
            // and Notify turns 154 back into 50.
            m_pExposure->SetValue(204 - a);
        }
        m_bSoftwareExposure = 0;
        return;
    }
    m_pPreview->SetExposureMode(true, 100, 60);
    // 2000 is the middle of the 0 to 4000 scale, so the value sent and the slider position agree
    // although Notify sends 4000 minus the position.
    m_pPreview->SetExposureValue(2000);
    if (m_pExposure != nullptr) {
        m_pExposure->SetMinValue(0);
        m_pExposure->SetMaxValue(4000);
        m_pExposure->SetChangeStep(20);
        m_pExposure->SetValue(2000);
    }
    m_nExposure = 2000;
    m_bSoftwareExposure = 1;
}
