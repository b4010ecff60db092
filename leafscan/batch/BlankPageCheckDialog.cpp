#include "batch/BlankPageCheckDialog.h"

#include "batch/ConvertPage.h"
#include "core/DailyLog.h"
#include "core/PageRecord.h"
#include "core/PictureFile.h"
#include "pagecraft/Pagecraft.h"
#include "pagefile/ExifThumbnail.h"
#include "platform/sys/RegularFile.h"
#include "ui/Progress.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

std::vector<std::string> g_vecBlankPagePaths;

namespace {
// Private to the dialog: begin the check once "windowinit" has been handled.
constexpr ui::UINT kBeginMessage = ui::WM_USER + 0x702;
} // namespace

namespace batch {

namespace {

// Rows as the library's buffers lay them out: padded to four bytes.
int BufferPitch(int width, int channels) {
    return (width * channels + 3) / 4 * 4;
}

// The page decoded for the blank test at the smallest DCT scale whose picture still covers the test's
// analysis size (the test reduces every page to that long side), red-green-blue or grey as the JPEG is.
// False when the page is no larger than that, is not a JPEG the decoder takes whole (the library then
// reads it its own way), or cannot be read.
bool DecodeForBlankTest(const std::string& path, std::vector<unsigned char>& pixels, int& width, int& height,
                        int& pixelType) {
    std::vector<unsigned char> bytes;
    leafscan::sys::FileError fileError = leafscan::sys::FileError::None;
    // A page the checks refuse goes to the library's test, which refuses it with its code.
    if (!leafscan::sys::ReadRegularFile(path, leafscan::sys::kMaxPageFileBytes, bytes, fileError) ||
        !PictureBytesFit(bytes.data(), bytes.size()))
        return false;
    JpegFrameInfo frame;
    if (!ReadJpegFrameInfo(bytes.data(), bytes.size(), frame))
        return false;
    const int w = frame.width, h = frame.height;
    const int longSide = std::max(w, h);
    if (longSide <= kBlankTestLongSide)
        return false;
    const cv::Size fitted((w * kBlankTestLongSide + longSide - 1) / longSide,
                          (h * kBlankTestLongSide + longSide - 1) / longSide);
    const cv::Size scaled = CoveringJpegSize(w, h, fitted);
    // Only a reduced decode is worth it; at full size the library reads the page itself.
    if (scaled.width >= w && scaled.height >= h)
        return false;
    width = scaled.width;
    height = scaled.height;
    pixelType = frame.grey ? 1 : 3;
    const int pitch = BufferPitch(width, pixelType);
    // Every pixel is written by a decode that succeeds; the buffer of the last page is reused as it is.
    pixels.resize(static_cast<std::size_t>(pitch) * height);
    cv::Mat rows(height, width, frame.grey ? CV_8UC1 : CV_8UC3, pixels.data(),
                 static_cast<std::size_t>(pitch));
    // Damaged data (a warning too): the library reads the page whole, the way it always did.
    return DecodeJpegInto(bytes.data(), bytes.size(), rows, JpegColourOrder::Rgb, JpegDct::Accurate) ==
           JpegDecodeResult::Whole;
}

} // namespace

std::function<int(const std::string& path)>& BlankTestHook() {
    static std::function<int(const std::string& path)> hook;
    return hook;
}

int DetectBlankPageReduced(const std::string& path) {
    if (const auto& hook = BlankTestHook())
        return hook(path);
    // Kept from page to page on the worker: a fresh buffer costs its page faults on every page.
    thread_local std::vector<unsigned char> pixels;
    int width = 0, height = 0, pixelType = 0;
    if (DecodeForBlankTest(path, pixels, width, height, pixelType))
        return KP_DetectBlankPageFromData(pixels.data(), width, height, pixelType);
    return KP_DetectBlankPage(nullptr, path.c_str());
}

PageOutcome TestBlankPage(const std::string& path, bool& blank) {
    blank = false;
    PageOutcome outcome;
    const int answer = DetectBlankPageReduced(path);
    if (answer < 0) {
        g_Log.WriteError("[%s--%d]KP_DetectBlankPage failed (%d): %s", "CBlankPageCheckDialog::DetectThread",
                         __LINE__, answer, path.c_str());
        outcome.status = PageStatus::Failed;
        outcome.reason = answer == KP_ERR_PICTURE_TOO_LARGE || answer == KP_ERR_NO_MEMORY
                             ? ConversionFailure(answer)
                             : "could not be tested";
        return outcome;
    }
    blank = answer == 0;
    outcome.status = PageStatus::Unchanged;
    return outcome;
}

} // namespace batch

CBlankPageCheckDialog::CBlankPageCheckDialog(IBatchHost* owner)
    : CBatchWindowFrame("BatchBlankPageCheck.xml", owner) {
    g_vecBlankPagePaths.clear();
}

CBlankPageCheckDialog::~CBlankPageCheckDialog() = default;

std::string CBlankPageCheckDialog::ProgressText(int done, int total) const {
    return std::to_string(done) + "/" + std::to_string(total);
}

void CBlankPageCheckDialog::OnWindowInit() {
    m_nTotal = 0;
    if (m_pProgress != nullptr) {
        m_pProgress->SetMaxValue(100);
        m_pProgress->SetValue(0);
    }
    SetProgress(0);
    ui::PostMessage(GetHWND(), kBeginMessage, 0, 0);
}

void CBlankPageCheckDialog::Begin() {
    if (m_bStarted)
        return;
    m_bStarted = true;
    if (!StartThread()) {
        // Nothing to test: the run ends as one that found nothing.
        Close(1);
    }
}

std::vector<batch::BatchItem> CBlankPageCheckDialog::CollectPages() {
    auto items = CBatchWindowFrame::CollectPages();
    m_nTotal = static_cast<int>(items.size());
    m_vecPaths.clear();
    for (const auto& item : items)
        m_vecPaths.push_back(item.path);
    m_blank = std::make_shared<std::vector<char>>(items.size(), 0);
    // The bar's maximum is the UI thread's to set.
    if (m_pProgress != nullptr)
        m_pProgress->SetMaxValue(std::max(1, m_nTotal));
    SetProgress(0);
    return items;
}

batch::BatchRunner::Work CBlankPageCheckDialog::MakeWork() {
    auto blank = m_blank;
    return [blank](const batch::BatchItem& item, batch::BatchRunner&) {
        bool isBlank = false;
        batch::PageOutcome outcome = batch::TestBlankPage(item.path, isBlank);
        (*blank)[static_cast<std::size_t>(item.index)] = isBlank ? 1 : 0;
        return outcome;
    };
}

void CBlankPageCheckDialog::OnWorkEnded(int) {
    // Page order, whatever order the workers finished in; after a cancel the pages tested so far.
    g_vecBlankPagePaths.clear();
    if (m_blank)
        for (std::size_t i = 0; i < m_blank->size(); ++i)
            if ((*m_blank)[i] != 0)
                g_vecBlankPagePaths.push_back(m_vecPaths[i]);
}

void CBlankPageCheckDialog::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_CLICK && msg.pSender != nullptr &&
        (msg.pSender->GetName() == "CancelBtn" || msg.pSender->GetName() == "closebtn")) {
        if (IsRunning()) {
            // The pages in hand finish; the dialog closes with 2 on the last group's end, the UI thread
            // never waits for a worker.
            m_bCancelled = true;
            m_bCloseRequested = true;
            StopThread();
        } else {
            Close(2);
        }
        return;
    }
    CBatchWindowFrame::Notify(msg);
}

ui::LRESULT CBlankPageCheckDialog::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                                       bool& handled) {
    if (msg == kBeginMessage) {
        handled = true;
        Begin();
        return 0;
    }
    return CBatchWindowFrame::HandleCustomMessage(msg, wParam, lParam, handled);
}

#include "batch/BatchTools.h"
#include "core/Translation.h"

void RegisterBlankPageCheckTool() {
    RegisterBatchToolFactory("batch_blankpage", [](IBatchHost& owner, const BatchToolEntry& tool) {
        BatchToolResult result;
        CBlankPageCheckDialog dialog(&owner);
        if (dialog.Create(owner.GetBatchHostWindow(), TranslateText(tool.caption), ui::UI_WNDSTYLE_DIALOG,
                          0) == nullptr)
            return result;
        dialog.CenterWindow();
        result.result = dialog.ShowModal();
        result.report = dialog.GetReport();
        result.pagesTotal = dialog.GetTotal();
        result.blankPagesFound = !g_vecBlankPagePaths.empty();
        return result;
    });
}
