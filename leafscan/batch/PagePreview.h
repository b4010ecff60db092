// The processed previews of the batch windows that convert a page file to file (hole fill, handwriting
// erase): the shown page decoded as the pane shows it, written into the private folder under a unique
// name, converted there into another unique file, read back and shown; both files are removed. A
// conversion that fails leaves the page shown as it is, with a message under the pane.
#pragma once

#include "batch/BatchPreviewPane.h"
#include "lists/AuxTasks.h"
#include "ui/PaintManager.h"
#include "ui/UiDefs.h"

#include <opencv2/core.hpp>

#include <functional>
#include <mutex>
#include <string>

namespace batch {

// A new empty file folder + "/" + stem + ".XXXXXX.jpg" made exclusively (mode 0600); empty when none
// could be made.
std::string MakePrivateTempFile(const std::string& folder, const char* stem);

// source, target, scale of the copy against the page (<= 1) -> the pipeline's result (0 success).
using ReducedConversion =
    std::function<int(const std::string& source, const std::string& target, double scale)>;

struct ReducedPreview {
    bool ok = false;
    int code = 0; // the conversion's answer; -1 when the copy could not be made or read back
    cv::Mat picture;
    cv::Size pageSize;
    double reduction = 1.0; // page width / picture width
};

// Converts a copy of the page reduced for a box of that size; the two files it makes in the private
// folder are gone when it returns.
ReducedPreview ConvertReducedCopy(const std::string& page, int boxWidth, int boxHeight, int margin,
                                  const char* stem, const ReducedConversion& conversion);

// A radius of the page in pixels of a copy at that scale, at least 1.
int ScaledRadius(int radius, double scale);

} // namespace batch

// The "OptOpenPreview" switch of a batch window and its processed preview behind the task wait dialog.
class ProcessedPagePreview {
public:
    static constexpr const char* kFailedText = "处理预览失败，显示的是未处理的页面";

    ProcessedPagePreview(BatchPreviewPane& pane, ui::CPaintManagerUI& pm, ui::CWindowWnd* window,
                         AuxOwnerKind kind, IAuxProcessPageWindow* owner, int task, const char* dialogTitle,
                         const char* stem);

    // At "windowinit": the pane asks for the preview while the switch is on.
    void Init();
    // "selectchanged" of "OptOpenPreview": true when it was that.
    bool OnNotify(ui::TNotifyUI& msg);
    bool IsOn() const { return m_bOn; }

    // On the dialog's worker: converts the request made before the dialog started.
    void Process(const batch::ReducedConversion& conversion);

    int GetPreviewsShown() const { return m_nShown; }
    int GetFailures() const { return m_nFailed; }

    // Test seam: when set, runs in place of the task wait dialog (the preview step is given to it).
    static std::function<void(std::function<void()> step)>& WaitDialogHook();

private:
    struct Request {
        std::string pagePath;
        int boxWidth = 0;
        int boxHeight = 0;
        int margin = 0;
    };

    void Run();
    void Show(batch::ReducedPreview result);
    void SetMessage(const std::string& text);

    BatchPreviewPane& m_pane;
    ui::CPaintManagerUI& m_pm;
    ui::CWindowWnd* m_pWindow;
    AuxOwnerKind m_kind;
    IAuxProcessPageWindow* m_pOwner;
    int m_nTask;
    const char* m_title;
    const char* m_stem;
    bool m_bOn = false;
    int m_nShown = 0;
    int m_nFailed = 0;
    Request m_request;
    std::mutex m_lock;
    batch::ReducedPreview m_result;
    bool m_bHaveResult = false;
};
