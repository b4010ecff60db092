/*
 * Builds a page preview by running a conversion on a reduced temporary copy, so the page file
 * itself is only read. Init hands Run to the pane as its processed preview step; Run records a
 * request, clears the old result and runs the wait dialog, or the hook in its place. During that
 * wait the owner's ProcessCurrentPage is expected to call Process, which converts and leaves its
 * result under the lock. Run then collects the result and passes it to Show, which puts up either
 * the converted picture or the plain page with a message.
 */
#include "batch/PagePreview.h"

#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "core/PrivateTempFolder.h"
#include "core/Translation.h"
#include "lists/DlgAuxProcess.h"
#include "ui/Label.h"
#include "ui/Option.h"
#include "ui/WindowWnd.h"
#include "view/ImageControlEx2.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace batch {

// Returns an empty string when there is no folder or no file could be made. Otherwise the file
// already exists, empty, so its name is taken until the caller writes over it and removes it.
std::string MakePrivateTempFile(const std::string& folder, const char* stem) {
    if (folder.empty())
        return {};
    std::string pattern = (std::filesystem::path(folder) / (std::string(stem) + ".XXXXXX.jpg")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The 4 is the length of ".jpg": mkstemps needs the six X directly before that suffix and
    // rewrites them in place, hence the writable, null-terminated buffer.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        return {};
    ::close(fd);
    return name.data();
}

// Carries a radius meant for the full page over to a reduced copy, never below 1. At scale 0.25 a
// radius of 6 gives 1.5 and rounds to 2, while a radius of 1 gives 0.25 and is raised from 0 to 1.
int ScaledRadius(int radius, double scale) {
    const long r = std::lround(radius * scale);
    return r < 1 ? 1 : static_cast<int>(r);
}

// The code stays -1 when the conversion was not reached; otherwise it is the conversion's own
// answer. Only an answer of 0 with a readable output picture sets ok.
ReducedPreview ConvertReducedCopy(const std::string& page, int boxWidth, int boxHeight, int margin,
                                  const char* stem, const ReducedConversion& conversion) {
    ReducedPreview result;
    result.code = -1;
    const std::string folder = PrivateTempFolder();
    const std::string copy = MakePrivateTempFile(folder, (std::string(stem) + "Source").c_str());
    const std::string converted = MakePrivateTempFile(folder, stem);
    ImageControlEx2::Decoded reduced = ImageControlEx2::DecodeForBox(page, boxWidth, boxHeight, margin);
    if (!copy.empty() && !converted.empty() && !reduced.picture.empty() && reduced.reduction > 0 &&
        cv::imwrite(copy, reduced.picture, {cv::IMWRITE_JPEG_QUALITY, 95})) {
        // The conversion gets the copy's scale, not the reduction: a page reduced 4 to 1 passes
        // 0.25, which suits ScaledRadius.
        result.code = conversion(copy, converted, 1.0 / reduced.reduction);
        if (result.code == 0) {
            cv::Mat picture = ReadPictureFile(converted, cv::IMREAD_COLOR);
            if (!picture.empty()) {
                result.ok = true;
                result.picture = std::move(picture);
                result.pageSize = reduced.pageSize;
                result.reduction = reduced.reduction;
            } else {
                // An answer of 0 without a readable picture still counts as a failure, so the code
                // must not stay 0.
                result.code = -1;
            }
        }
    }
    std::error_code ec;
    // Both files go whether or not the conversion succeeded; the error code overload keeps a
    // failed removal from throwing.
    for (const std::string& file : {copy, converted})
        if (!file.empty())
            std::filesystem::remove(file, ec);
    return result;
}

} // namespace batch

// The stem is kept as a pointer, so its text must outlive this object, as must the window and the
// owner used by later runs.
ProcessedPagePreview::ProcessedPagePreview(BatchPreviewPane& pane, ui::CPaintManagerUI& pm,
                                           ui::CWindowWnd* window, AuxOwnerKind kind,
                                           IAuxProcessPageWindow* owner, int task, const char* dialogTitle,
                                           const char* stem)
    : m_pane(pane), m_pm(pm), m_pWindow(window), m_kind(kind), m_pOwner(owner), m_nTask(task),
      m_title(dialogTitle), m_stem(stem) {}

std::function<void(std::function<void()>)>& ProcessedPagePreview::WaitDialogHook() {
    static std::function<void(std::function<void()>)> hook;
    return hook;
}

void ProcessedPagePreview::Init() {
    m_pane.SetProcessedPreview([this] { Run(); });
    if (auto* option = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("OptOpenPreview")))
        m_bOn = option->IsSelected();
    m_pane.EnableProcessedPreview(m_bOn);
}

// Returns true only for the preview option's own selection change. The pane is switched before the
// page is shown again, so that the page appears under the new setting.
bool ProcessedPagePreview::OnNotify(ui::TNotifyUI& msg) {
    if (msg.sType != ui::DUI_MSGTYPE_SELECTCHANGED || msg.pSender == nullptr ||
        msg.pSender->GetName() != "OptOpenPreview")
        return false;
    if (auto* option = dynamic_cast<ui::COptionUI*>(msg.pSender))
        m_bOn = option->IsSelected();
    if (auto* label = dynamic_cast<ui::CLabelUI*>(m_pm.FindControl("OptOpenPreviewText")))
        label->SetTextColor(m_bOn ? 0xFFFFA302 : 0xFF808080);
    SetMessage("");
    m_pane.EnableProcessedPreview(m_bOn);
    m_pane.ShowCurrentPage();
    m_pane.FitPreview();
    return true;
}

void ProcessedPagePreview::SetMessage(const std::string& text) {
    if (auto* label = m_pm.FindControl("PreviewMsg")) {
        label->SetText(text);
        label->SetVisible(!text.empty());
    }
}

void ProcessedPagePreview::Run() {
    const int current = m_pane.GetCurrentIndex();
    if (current < 0 || current >= m_pane.GetPageCount() || m_pane.GetImageControl() == nullptr)
        return;
    // The request is made here, on the user-interface thread, before the dialog's worker starts.
    m_request = {};
    m_request.pagePath = m_pane.GetPaths()[static_cast<std::size_t>(current)];
    m_pane.GetPanelSize(m_request.boxWidth, m_request.boxHeight);
    m_request.margin = m_pane.GetImageControl()->GetFrameMargin();
    {
        // Clearing first keeps an earlier page's result from being taken for this one. The lock's
        // scope must end before the wait, because Process takes the same lock.
        std::lock_guard lock(m_lock);
        m_result = {};
        m_bHaveResult = false;
    }
    if (const auto& hook = WaitDialogHook()) {
        hook([this] { m_pOwner->ProcessCurrentPage(); });
    } else {
        CDlgAuxProcessSave dialog("DlgChangeOneModal.xml", m_kind, m_pOwner);
        dialog.SetTaskType(static_cast<std::uint32_t>(m_nTask));
        // Created without the visible style, so that it is centred before ShowModal.
        if (dialog.Create(m_pWindow->GetHWND(), m_title, ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) !=
            nullptr) {
            dialog.CenterWindow();
            dialog.ShowModal();
        } else {
            g_Log.WriteError("[%s--%d]The wait dialog could not be made: %s", "ProcessedPagePreview::Run",
                             __LINE__, dialog.GetSkinError().c_str());
        }
    }
    // The dialog's worker has ended with the dialog: its result is applied here.
    batch::ReducedPreview result;
    bool have = false;
    {
        std::lock_guard lock(m_lock);
        result = std::move(m_result);
        have = m_bHaveResult;
        m_result = {};
        m_bHaveResult = false;
    }
    // Nothing was left, for example because the dialog could not be made; the empty result sends
    // Show down its failure path.
    if (!have)
        result = {};
    Show(std::move(result));
}

// Works on a copy of the request and touches no controls. The lock is taken only to store the
// result, not during the slow conversion.
void ProcessedPagePreview::Process(const batch::ReducedConversion& conversion) {
    const Request request = m_request;
    if (request.pagePath.empty())
        return;
    batch::ReducedPreview result = batch::ConvertReducedCopy(
        request.pagePath, request.boxWidth, request.boxHeight, request.margin, m_stem, conversion);
    if (!result.ok)
        g_Log.WriteError("[%s--%d]Preview conversion failed (%d): %s", m_title, __LINE__, result.code,
                         request.pagePath.c_str());
    std::lock_guard lock(m_lock);
    m_result = std::move(result);
    m_bHaveResult = true;
}

void ProcessedPagePreview::Show(batch::ReducedPreview result) {
    ImageControlEx2* image = m_pane.GetImageControl();
    if (image == nullptr)
        return;
    if (!result.ok) {
        // The page as it is, and why.
        ++m_nFailed;
        // Switched off while the plain page is shown, so that this display does not start Run
        // again and fail in a loop. Restoring the user's choice afterwards lets the next page be
        // tried.
        m_pane.EnableProcessedPreview(false);
        m_pane.ShowCurrentPage();
        m_pane.EnableProcessedPreview(m_bOn);
        SetMessage(TranslateText(kFailedText));
        return;
    }
    SetMessage("");
    ImageControlEx2::Decoded decoded;
    decoded.picture = std::move(result.picture);
    decoded.pageSize = result.pageSize;
    decoded.reduction = result.reduction;
    // Path and box come from the request the picture was made for. The picture is smaller than the
    // page size passed with it: at a reduction of 4, a 2400 pixel wide page comes with a picture
    // about 600 wide.
    image->SetDecodedImage(m_request.pagePath, std::move(decoded), m_request.boxWidth, m_request.boxHeight);
    image->Invalidate();
    ++m_nShown;
}
