// The road of one capture inside the scanning window: the still from the camera layer, its two
// files in the work folders, the picture records queued at the dispatcher, and the preview list's
// placeholders with the names the pages will get.
#include "scanwindow/ScanPreviewWindow.h"

#include "core/DailyLog.h"
#include "core/PageNaming.h"
#include "core/PathParts.h"
#include "core/WorkFolders.h"
#include "core/WorkItems.h"
#include "device/SampleGrabber.h"
#include "lists/MyDuiPreviewListUI.h"
#include "platform/sys/AtomicFile.h"
#include "scan/ScanState.h"

#include <common/CustomMessages.h>

#include <QUuid>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

// Takes one still from button press to preview list. GetPhoto locks the controls and asks the
// preview for a picture; OnStillReceived gets it and hands it to a work item, where
// ReceiveCallBack writes two files and posts the outcome back to the window. OnPictureCaptured
// unlocks after a failure or lets ProcessCapture split the capture into records, and Msg_9528
// fills each record from the current scan state before QueueCapture numbers it, passes it to the
// processing thread and adds placeholders. NextListPosition, MakeOutputName and
// ComputeInsertPosition supply positions and names from the capture history, the page records and
// the name groups.
int ScanPreviewWindow::GetPhoto() {
    if (m_pPreview == nullptr)
        return 0;
    if (g_SMStyle == 1)
        EnableGetPhoto(false);
    LockScanControls(true);
    m_pPreview->GetStillPic();
    return 1;
}

// Returns 0 when the file is written and 1 when it is not. Empty data is a failure too and is
// refused before any file is touched.
int ScanPreviewWindow::SaveFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // A temporary name renamed when whole: no reader ever sees half a capture. Not synced: the
    // capture is a work file until its page is written.
    if (data == nullptr || size == 0 || !leafscan::sys::WriteCacheFileAtomically(path, data, size)) {
        g_Log.WriteError("[%s--%d]---CreateFile Error---FileName:%s---GLE = %d",
                         "ScanPreviewWindow::SaveFile", __LINE__, path.c_str(), errno);
        return 1;
    }
    return 0;
}

// Runs as a work item queued by OnStillReceived. The scan mode and the old paths come in as
// arguments, settled before queuing, and the result goes back to the window as posted messages.
void ScanPreviewWindow::ReceiveCallBack(std::unique_ptr<CGrabberCallBackData> still, int scanMode,
                                        std::string oldSrc, std::string oldLines) {
    const std::string guid = QUuid::createUuid().toString(QUuid::WithBraces).toStdString();
    std::string name;
    switch (scanMode) {
    case 1:
        name = guid + ".jpg";
        break;
    case 2:
        name = "Insert_" + guid + ".jpg";
        break;
    default:
        name = "image_" + guid + ".jpg";
        break;
    }
    auto files = std::make_unique<CapturedFiles>();
    // Both folders get the same file name, so the two halves of one capture can be matched by
    // name.
    files->sources = g_WorkFolders.sources + "/" + name;
    files->lines = g_WorkFolders.lines + "/" + name;
    const int a = SaveFile(files->sources, still->pSrcData.data(), static_cast<std::size_t>(still->nSrcSize));
    const int b = SaveFile(files->lines, still->pLineData.data(), static_cast<std::size_t>(still->nLineSize));
    // The handle is copied out first because the reset below gives up the still with its buffers,
    // and the handle is needed for the messages at the end.
    const ui::HWND window = still->hWnd;
    still.reset();
    files->saved = a == 0 && b == 0;
    if (!files->saved) {
        g_Log.WriteError("[%s--%d]Save files Failed", "ScanPreviewWindow::ReceiveCallBack", __LINE__);
        // A capture counts as saved only with both files, so whichever one was written is removed
        // again. The error_code form of remove does not throw when the other file was never
        // created.
        std::error_code ec;
        fs::remove(files->sources, ec);
        fs::remove(files->lines, ec);
    } else {
        // Re-scan: the replaced page's raw files go only once the new capture is safe.
        if (scanMode == 1) {
            std::error_code ec;
            // Without the comparison, an old path equal to the new one would delete the file just
            // written.
            if (!oldSrc.empty() && oldSrc != files->sources)
                fs::remove(oldSrc, ec);
            if (!oldLines.empty() && oldLines != files->lines)
                fs::remove(oldLines, ec);
        }
        ui::PostMessage(window, WM_SCAN_RECEIVE_IMAGE, 0, 0);
        if (scanMode == 0) {
            g_count += 2;
        } else if (scanMode == 2) {
            g_nInsertCount += 2;
            g_count += 2;
        }
    }
    // Also a failed save is told, so that the window unlocks its controls and says so.
    ui::PostMessage(window, WM_PIC_CAPTURED, 0, std::move(files));
}

// Locks the controls, stamps the still with this window's handle and moves the file writing to a
// work item. Ownership of the still goes with it; a null still is ignored before anything is
// locked.
void ScanPreviewWindow::OnStillReceived(std::unique_ptr<CGrabberCallBackData> still) {
    if (!still)
        return;
    if ((g_nCurrentModel == 38 || g_nCurrentModel == 71) && m_bBuzzerOn) {
        ResolvedScanPreviewDialogs().beep();
        g_Log.WriteInfo("[%s--%d]MessageBeep 成功播放", "ScanPreviewWindow::OnStillReceived", __LINE__);
    }
    // A still of the scanner's own key arrives without GetPhoto: it is a capture like any other.
    if (g_SMStyle == 1)
        EnableGetPhoto(false);
    LockScanControls(true);
    still->hWnd = GetHWND();
    // The mode is read once and handed on, so a change of g_SMStyle while the work item waits
    // cannot alter the file name or which old files are removed.
    const int mode = g_SMStyle.load();
    std::string oldSrc, oldLines;
    if (mode == 1) {
        // The paths are copied while the records are held, since the work item runs later and the
        // selection or the list may have changed by then. With no valid selection both stay empty
        // and nothing old is deleted.
        auto lock = m_pages.Hold();
        if (m_pages.Selection() >= 0 && m_pages.Selection() < static_cast<int>(m_pages.Records().size())) {
            oldSrc = m_pages.Records()[static_cast<std::size_t>(m_pages.Selection())].csSrc;
            oldLines = m_pages.Records()[static_cast<std::size_t>(m_pages.Selection())].csLines;
        }
    }
    // A lambda that captures a unique_ptr cannot be copied. Wrapping it in a shared_ptr keeps the
    // work item copyable while the still itself keeps a single owner.
    auto shared = std::make_shared<std::unique_ptr<CGrabberCallBackData>>(std::move(still));
    const ui::HWND window = GetHWND();
    if (!QueueWorkItem([shared, mode, oldSrc, oldLines] {
            ReceiveCallBack(std::move(*shared), mode, oldSrc, oldLines);
        })) {
        g_Log.WriteError("[%s--%d]QueueUserWorkItem Failed", "ScanPreviewWindow::OnStillReceived", __LINE__);
        // With no work item there is nobody to report back, so the message is posted from here;
        // otherwise the controls locked above would stay locked.
        auto files = std::make_unique<CapturedFiles>();
        ui::PostMessage(window, WM_PIC_CAPTURED, 0, std::move(files));
    }
}

// Receives the outcome of ReceiveCallBack in the window. A saved capture is processed at once
// unless the re-scan question is open, in which case it waits in m_pendingCaptures.
void ScanPreviewWindow::OnPictureCaptured(std::unique_ptr<CapturedFiles> files) {
    if (!files)
        return;
    if (!files->saved) {
        // Nothing was queued: the controls come back and the user learns the capture is lost.
        LockScanControls(false);
        if (g_SMStyle == 1)
            EnableGetPhoto(true);
        ResolvedScanPreviewDialogs().message(GetHWND(), "图片保存失败，请重新拍摄！", 0, 0, false);
        return;
    }
    if (m_pPreview == nullptr)
        return;
    if (m_bRescanDialogOpen) {
        // A second still while the re-scan choice is asked: kept and processed after the answer.
        m_pendingCaptures.push_back(*files);
        return;
    }
    ProcessCapture(*files);
    // While ProcessCapture shows its dialog, this method can be entered again and append captures.
    // The outer call drains them in arrival order once the answer is in.
    while (!m_pendingCaptures.empty() && !m_bRescanDialogOpen) {
        // Copied and popped before processing, because ProcessCapture can open the dialog again
        // and let new captures into the same queue.
        const CapturedFiles next = m_pendingCaptures.front();
        m_pendingCaptures.pop_front();
        ProcessCapture(next);
    }
}

// Settles the capture flag first, then sends one record per page area to Msg_9528, and unlocks the
// controls last. The flag must reach the preview before the fan-out because Msg_9528 reads it back
// from there.
void ScanPreviewWindow::ProcessCapture(const CapturedFiles& files) {
    // Read before the dialog can open, so the frames are those present when processing began and
    // not those after the user's answer.
    const std::vector<ui::Rect> rects = m_pPreview->GetFrameRects();
    // a. The re-scan choice.
    if (g_SMStyle == 1 && !m_bRescanChoiceRecorded && g_ScanStyle == 1 && g_bAutoPageBreak != 0) {
        // The user is asked only when the state does not already decide: a known partner page,
        // half-book mode and a fixed side each give the flag without a dialog.
        if (m_nPartnerIndex >= 0) {
            m_nCaptureFlag = g_bAutoPageBreak == 1 ? 3 : 0;
        } else if (g_bHalfBookMode) {
            m_nCaptureFlag = 0;
        } else if (m_nOneSide != 0) {
            m_nCaptureFlag = m_nOneSide == 1 || m_nOneSide == 2 ? m_nOneSide : 0;
        } else {
            // This mark makes OnPictureCaptured park further stills while the dialog is up, so a
            // second question cannot open on top of the first.
            m_bRescanDialogOpen = true;
            const int choice = ResolvedScanPreviewDialogs().rescanChoice(GetHWND());
            m_bRescanDialogOpen = false;
            // Answer 0 becomes flag 1, answer 1 becomes flag 2, and any other answer becomes 0.
            // The flag is recorded below, so later captures reuse it without asking until the
            // record is reset.
            m_nCaptureFlag = choice == 0 ? 1 : choice == 1 ? 2 : 0;
            m_bRescanChoiceRecorded = 1;
        }
    } else if (!m_bRescanChoiceRecorded) {
        m_nCaptureFlag = 0;
    }
    m_pPreview->SetCaptureFlag(m_nCaptureFlag);

    // b. Fan-out.
    const std::int32_t zero[4] = {0, 0, 0, 0};
    KpPageCorners none{};
    // Each frame becomes a record of its own over the same two files, with empty corner geometry.
    // Three frames give three calls of Msg_9528 and so raise g_nCaptureCount by three.
    if (g_ScanStyle == 5 && !rects.empty()) {
        for (const ui::Rect& r : rects) {
            const std::int32_t rect[4] = {r.left, r.top, r.right, r.bottom};
            Msg_9528(files.sources, files.lines, rect, none);
        }
    } else if (g_ScanStyle == 2 && m_bMultiTarget && m_pPreview->MultiPageResult().Count > 0) {
        const KpMultiPageCorners& multi = m_pPreview->MultiPageResult();
        // The detected count is capped at KP_MAX_PAGES so that the loop stays within that many
        // entries of Pages.
        const int n = std::min<int>(static_cast<int>(multi.Count), KP_MAX_PAGES);
        for (int i = 0; i < n; ++i)
            Msg_9528(files.sources, files.lines, zero, multi.Pages[i]);
    } else {
        Msg_9528(files.sources, files.lines, zero, m_pPreview->SinglePageResult());
    }
    // c.
    LockScanControls(false);
}

// Adds up the list places taken by the captures in the history. A split capture without a fixed
// side takes two, others one, and a second half none because it shares the place of its first
// half.
int ScanPreviewWindow::NextListPosition(bool secondHalf) const {
    int used = 0;
    for (const CaptureHistory& h : m_vecCaptureHistory) {
        used += h.style == 1 && h.pageBreak != 0 && h.oneSide == 0 ? 2 : 1;
        if (h.style == 4 && h.secondHalf)
            --used;
    }
    // A second half goes where its first half went. After one split capture and one first half,
    // used is 3, so the second half gets 2, the position the first half had been given.
    if (secondHalf)
        --used;
    return std::max(used, 0);
}

// Freezes the scan state into a PicData, so that later changes of the settings do not touch a
// capture already queued. It is called once per page area, and QueueCapture does the counting and
// naming.
void ScanPreviewWindow::Msg_9528(const std::string& sources, const std::string& lines,
                                 const std::int32_t rect[4], const KpPageCorners& geometry) {
    const int style = g_ScanStyle.load();
    const bool secondHalf = style == 4 && g_bSynthSecondHalf != 0;
    const int pageBreak = g_bAutoPageBreak == 0 ? 0 : (g_nPageCutOrder == 2 ? 2 : 1);
    // The capture's record for the processing thread, with the scan state it was taken in.
    CPicProcessThread::PicData p{};
    std::snprintf(p.szSrcPath, sizeof p.szSrcPath, "%s", sources.c_str());
    std::snprintf(p.szLinesPath, sizeof p.szLinesPath, "%s", lines.c_str());
    p.bAutoPageBreak = g_bAutoPageBreak.load();
    p.nScanMode = g_SMStyle.load();
    p.nScanStyle = style;
    p.pPreview = m_pPreview;
    p.bSecondHalf = g_bSynthSecondHalf.load();
    const int color = g_nColorMode.load();
    // Colour value 8 is carried as picture mode with colour 0. QueueCapture turns the pair back
    // into 8 for the history, so both places must change together.
    p.nColorMode = color == 8 ? 0 : color;
    p.bPictureMode = color == 8 ? 1 : 0;
    p.nFingerMode = g_nFingerMode.load();
    p.nPageBreakOrder = pageBreak;
    p.nOneSide = m_nOneSide;
    p.nRescanChoice = m_pPreview != nullptr ? m_pPreview->GetCaptureFlag() : m_nCaptureFlag;
    p.nOutputWidth = g_ResolutionWidth.load();
    p.nOutputHeight = g_ResolutionHeight.load();
    // The size comes from the member because rect, as a parameter, is just a pointer and sizeof on
    // it would give the pointer's size. The caller must supply four values.
    std::memcpy(p.rcCapture, rect, sizeof p.rcCapture);
    p.nIntensity = color == 2 || color == 3 || color == 5 ? 3 : 0;
    p.bCornerWhite = m_bCornerWhite;
    p.bMultiTarget = m_bMultiTarget;
    p.bHalfBook = style == 1 ? g_bHalfBookMode.load() : 0;
    if (p.bHalfBook && m_pPreview != nullptr)
        m_pPreview->GetMiddleLine(p.centreLine);
    p.captureGeometry = geometry;
    // Time-stamp name.
    std::string stamp;
    if (m_rule.bTimestamp) {
        // The second half reuses the stamp kept from the first, so both halves carry the same name
        // even when the clock has moved on. Without a kept stamp a fresh one is made.
        if (style == 4 && secondHalf && !m_strStampName.empty()) {
            stamp = m_strStampName;
        } else {
            stamp = GetTimeStampName();
            if (style == 4)
                m_strStampName = stamp;
        }
        // At most 31 characters are stored, the same limit SaveUnsavedCaptures uses when it reads
        // the stamp back. The cast through unsigned char stops bytes above 127 from being
        // sign-extended.
        for (std::size_t i = 0; i < stamp.size() && i < 31; ++i)
            p.szStampName[i] = static_cast<wchar_t>(static_cast<unsigned char>(stamp[i]));
    } else if (style == 4) {
        // Forgets the kept stamp, so one from an earlier pair cannot turn up if time-stamp names
        // are switched on between two halves.
        m_strStampName.clear();
    }
    QueueCapture(p, stamp);
}

// Numbers the record, adds it to the history, gives it to the processing thread and adds its
// placeholders. Msg_9528 calls it for new captures and SaveUnsavedCaptures for kept ones, so scan
// style, mode and colour are taken from the record.
void ScanPreviewWindow::QueueCapture(CPicProcessThread::PicData& p, const std::string& stamp) {
    const int style = p.nScanStyle;
    const int mode = p.nScanMode;
    const bool secondHalf = style == 4 && p.bSecondHalf != 0;
    const int color = p.bPictureMode != 0 ? 8 : p.nColorMode;
    // Before 1: the position counts the earlier captures only.
    const int position = NextListPosition(secondHalf);
    // The capture is counted and remembered with its settings, then queued for processing.
    g_nCaptureCount += 1;
    UpdateCountLabels();
    m_vecCaptureHistory.push_back({style, color, p.bSecondHalf, p.nOneSide, p.nFingerMode, p.nPageBreakOrder,
                                   g_nSynthPaper.load(), g_nSynthOrien.load()});
    // Zero-based: the counter was raised just above, so the first capture after a reset gets index
    // 0.
    p.dwCurrentProcessIndex = g_nCaptureCount.load() - 1;
    p.dwScanViewIndex = position;
    if (m_pPreview != nullptr) {
        m_pPreview->ProcessThread(0).AddImage(p);
        m_pPreview->ProcessThread(0).PostDispatch();
    }
    // Per-page history.
    const bool split = style == 1 && (mode == 1 ? p.nRescanChoice != 0 : p.bAutoPageBreak != 0);
    // A second half adds no page entries, as its first half has already entered the page. A split
    // capture enters two, one for each side.
    if (!secondHalf) {
        const int times = split ? 2 : 1;
        for (int i = 0; i < times; ++i) {
            m_vecPageColorModes.push_back(color);
            m_vecPageStyles.push_back(style);
        }
    }
    // The synthesis information is brought up to date.
    FreshSynInfo(false);
    // Placeholders.
    const bool twoItems = split && p.nOneSide == 0 && p.bHalfBook == 0;
    if (m_pPreviewList == nullptr) {
        // Without a preview list there are no placeholders, but the name counter still moves on so
        // that following captures get fresh numbers.
        if (!secondHalf)
            g_nNameUsing += twoItems ? 2 : 1;
        return;
    }
    // The second half takes its first half's number. If the first used 7 and left the counter at
    // 8, it steps back to 7 here and the increment at the end restores 8.
    if (style == 4 && secondHalf)
        g_nNameUsing -= 1;
    const std::string sources = p.szSrcPath;
    const std::string name = MakeOutputName(stamp);
    if (mode == 1) {
        // A re-scan shows just the page being replaced, so the earlier placeholders go first.
        m_pPreviewList->RemoveAll();
        m_pPreviewList->AddData(sources, name);
        if (twoItems && m_nPartnerIndex >= 0) {
            m_pPreviewList->AddData(sources, name);
            // Selection and records are read under one hold, so the index checked here still fits
            // the list when the pair is looked up.
            auto lock = m_pages.Hold();
            PagePairTexts pair;
            const int current = m_pages.Selection();
            if (current >= 0 && current < static_cast<int>(m_pages.Records().size()) &&
                m_pPreview != nullptr &&
                m_pPreview->FindPagePair(
                    current, m_pages.Records()[static_cast<std::size_t>(current)].nPagePairIndex, pair)) {
                m_pPreviewList->FreshImgStatus(0, pair.leftDst, true);
                m_pPreviewList->FreshImgStatus(1, pair.rightDst, true);
            }
        }
    } else if (mode == 2) {
        std::int64_t next = 0;
        int digits = 0;
        // When no position is found, m_nPreviewNext and g_nNameDigits keep their former values;
        // the placeholder is added all the same.
        if (ComputeInsertPosition(next, digits)) {
            m_nPreviewNext = next;
            g_nNameDigits = digits;
        }
        m_pPreviewList->AddDataWithInitialThumbnail(sources, name);
        if (twoItems) {
            g_nNameUsing += 1;
            // The name is asked for after the first placeholder was added, since in insert mode
            // MakeOutputName adds the list's count to the serial.
            m_pPreviewList->AddDataWithInitialThumbnail(sources, MakeOutputName(stamp));
        }
    } else {
        m_pPreviewList->AddDataWithInitialThumbnail(sources, name);
        if (twoItems) {
            // Here the number comes from g_nNameUsing, so it is raised between the two names; the
            // increment at the end then covers the second one.
            g_nNameUsing += 1;
            m_pPreviewList->AddDataWithInitialThumbnail(sources, MakeOutputName(stamp));
        }
    }
    m_pPreviewList->Invalidate();
    g_nNameUsing += 1;
}

// Gives the output path for the next placeholder. A re-scan returns the selected page's own path,
// an insert counts on from the selected page, and other captures use the naming rule with
// g_nNameUsing. It returns an empty string when the page it depends on does not exist.
std::string ScanPreviewWindow::MakeOutputName(const std::string& timeStamp) {
    const int mode = g_SMStyle.load();
    if (mode == 1) {
        auto lock = m_pages.Hold();
        if (m_pages.Selection() < 0 || m_pages.Selection() >= static_cast<int>(m_pages.Records().size()))
            return {};
        const std::string path = m_pages.Records()[static_cast<std::size_t>(m_pages.Selection())].csDst;
        std::string prefix;
        int digits = 0;
        const std::int64_t serial = SplitNameSerial(path, prefix, digits);
        // Also records the page's own number for the preview; a negative serial becomes 0.
        m_nPreviewNext = std::max<std::int64_t>(serial, 0);
        return path;
    }
    if (mode == 2) {
        auto lock = m_pages.Hold();
        // Needed before the clamp: an empty list would give an upper bound of -1, below the lower
        // bound of 0, which std::clamp does not allow.
        if (m_pages.Records().empty())
            return {};
        // Insert after the last page ("append") reads the last page, never past the list.
        const int index =
            std::clamp<int>(m_pages.Selection(), 0, static_cast<int>(m_pages.Records().size()) - 1);
        const std::string path = m_pages.Records()[static_cast<std::size_t>(index)].csDst;
        std::string prefix;
        int digits = 0;
        const std::int64_t serial = std::max<std::int64_t>(SplitNameSerial(path, prefix, digits), 0);
        const int count = m_pPreviewList != nullptr ? m_pPreviewList->GetCount() : 0;
        char number[32];
        // The width comes from the existing name. Serial 5 with four digits and two placeholders
        // already listed gives 0007.
        std::snprintf(number, sizeof number, "%0*lld", digits, static_cast<long long>(serial + count));
        return g_strScanPath + "/" + prefix + number + ".jpg";
    }
    if (g_nNameUsing < 1)
        g_nNameUsing = 1;
    return MakeOutputFileNameEx(g_strScanPath, m_rule, static_cast<std::uint32_t>(g_nNameUsing.load()), {},
                                timeStamp);
}

// Finds the number and digit width for an inserted page by locating the selected page in the name
// groups. On false, next and digits are left untouched.
bool ScanPreviewWindow::ComputeInsertPosition(std::int64_t& next, int& digits) const {
    std::string pagePath;
    {
        auto lock = m_pages.Hold();
        if (m_pages.Records().empty())
            return false;
        const int index =
            std::clamp<int>(m_pages.Selection(), 0, static_cast<int>(m_pages.Records().size()) - 1);
        pagePath = m_pages.Records()[static_cast<std::size_t>(index)].csDst;
    }
    const std::string fileName = GetFileNameOfPath(pagePath);
    const RenameRule rule = RuleFromFileName(pagePath);
    // Compares prefixes without regard to ASCII case. The casts are required because tolower is
    // undefined for negative char values, which non-ASCII bytes can be.
    auto sameText = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const CRulesAndCount& group : m_vecNameGroups) {
        if (!sameText(group.strPrefix, rule.szPrefix) || group.bNumbering != rule.bNumbering)
            continue;
        for (std::size_t i = 0; i < group.files.size(); ++i) {
            if (GetFileNameOfPath(group.files[i].csDst) != fileName)
                continue;
            // The group's first page gives its own number. Any other takes the number after its
            // predecessor, so if the page before is 7 the result is 8, with the predecessor's
            // digit width.
            if (i == 0) {
                next = GetRuleFileNumber(pagePath);
                digits = rule.nDigits;
            } else {
                const std::string& before = group.files[i - 1].csDst;
                next = GetRuleFileNumber(before) + 1;
                digits = RuleFromFileName(before).nDigits;
            }
            return true;
        }
        g_Log.WriteError("[%s--%d]Internal Logic Exception Err = %s",
                         "ScanPreviewWindow::ComputeInsertPosition", __LINE__,
                         "myLogicException:reach the end of m_deqImageData");
        // The search ends with the first group that matches the rule, even when the page is not in
        // it.
        return false;
    }
    g_Log.WriteError("[%s--%d]Internal Logic Exception Err = %s", "ScanPreviewWindow::ComputeInsertPosition",
                     __LINE__, "myLogicException:reach the end of m_vRuleData");
    return false;
}
