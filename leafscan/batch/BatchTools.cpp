#include "batch/BatchTools.h"

#include "batch/BatchWindowFrame.h"
#include "core/Translation.h"

#include <map>
#include <mutex>

namespace {

constexpr unsigned kReshow = kStepReshowCurrent | kStepRefreshThumb;

std::map<std::string, BatchToolFactory>& Factories() {
    static std::map<std::string, BatchToolFactory> factories;
    return factories;
}

} // namespace

const std::vector<BatchToolEntry>& BatchToolTable() {
    static const std::vector<BatchToolEntry> table = {
        {"batch_modal", 'A', false, "批量转换模式", "批量转换色彩模式已完成",
         kStepListRefresh | kStepReshowCurrent | kStepReshowBothBases},
        {"batch_standard", 'A', false, "批量规格化", "批量规格化已完成",
         kStepReloadCurrent | kStepListRefresh},
        {"optBatchEdgeClipping", 'A', false, "书籍裁叠边", "书籍裁叠边已完成！",
         kStepReloadCurrent | kStepListRefresh},
        {"batch_procut", 'A', false, "专业裁剪", "专业裁剪已完成！", kStepReloadCurrent | kStepListRefresh},
        {"batch_watermark", 'B', false, "水印", "批量添加水印已完成", kStepReloadCurrent | kStepListRefresh},
        {"batch_rename", 'B', false, "批量重命名", "批量重命名已完成", 0, BatchToolSpecial::Rename},
        {"batch_blankpage", 'B', false, "空白页检测", "未发现疑似空白页。", 0, BatchToolSpecial::BlankPages},
        {"batch_HueContrast", 'B', false, "色相/对比度", "批量调整色相/对比度已完成",
         kStepListRefresh | kReshow},
        {"batch_FillHole", 'A', false, "孔洞填充", "批量孔洞填充已完成", kStepListRefresh | kReshow},
        {"batch_EraseHandwritten", 'A', false, "手写擦除", "批量手写擦除已完成", kStepListRefresh | kReshow},
        {"batch_Print", 'B', false, "打印设置", "文件打印结束！", 0},
        {"batch_Resize", 'B', false, "指定文件大小", "批量指定文件大小已完成!", 0},
        // The rotation window's own caption; the colour-mode caption here was a copy slip.
        {"batch_flip", 'B', false, "批量旋转", "批量旋转已完成", kStepListRefresh | kStepReshowProcessed},
        {"batch_TIFF", 'B', true, "TIFF", "已完成！", 0, BatchToolSpecial::Tiff},
        {"batch_PNG", 'B', true, "生成PNG", "已完成！", 0},
        {"batch_BMP", 'B', true, "生成BMP", "已完成！", 0},
        {"batch_txt", 'B', true, "", "", 0, BatchToolSpecial::Ocr},
        {"batch_ocr", 'B', true, "", "", 0, BatchToolSpecial::Ocr},
        {"batch_ocr_excel", 'B', true, "", "", 0, BatchToolSpecial::Ocr},
        {"pdf_quick", 'B', true, "QuickPdf", "已完成！", 0},
        {"pdf_double", 'B', true, "", "", 0, BatchToolSpecial::Ocr},
    };
    return table;
}

const BatchToolEntry* FindBatchTool(const std::string& name) {
    for (const auto& tool : BatchToolTable())
        if (name == tool.name)
            return &tool;
    return nullptr;
}

void RegisterBatchToolFactory(const std::string& name, BatchToolFactory factory) {
    Factories()[name] = std::move(factory);
}

const BatchToolFactory* FindBatchToolFactory(const std::string& name) {
    const auto it = Factories().find(name);
    return it == Factories().end() || !it->second ? nullptr : &it->second;
}

void ClearBatchToolFactories() {
    Factories().clear();
}

namespace {
BatchDeleteOpener& DeleteOpener() {
    static BatchDeleteOpener opener;
    return opener;
}
BlankPagesOpener& BlankOpener() {
    static BlankPagesOpener opener;
    return opener;
}
} // namespace

void RegisterBatchDeleteWindow(BatchDeleteOpener opener) {
    DeleteOpener() = std::move(opener);
}

const BatchDeleteOpener* FindBatchDeleteWindow() {
    return DeleteOpener() ? &DeleteOpener() : nullptr;
}

void RegisterBlankPagesWindow(BlankPagesOpener opener) {
    BlankOpener() = std::move(opener);
}

const BlankPagesOpener* FindBlankPagesWindow() {
    return BlankOpener() ? &BlankOpener() : nullptr;
}

BatchToolResult ShowBatchWindow(IBatchHost& owner, const BatchToolEntry& tool, CBatchWindowFrame& window,
                                BatchWindowWrites writes) {
    BatchToolResult result;
    if (window.Create(owner.GetBatchHostWindow(), TranslateText(tool.caption), ui::UI_WNDSTYLE_DIALOG, 0) ==
        nullptr)
        return result;
    window.CenterWindow();
    result.result = window.ShowModal();
    result.report = window.GetReport();
    if (writes == BatchWindowWrites::Pages)
        result.pagesChanged = result.report.Done();
    result.pagesTotal = window.GetTotal();
    return result;
}

BatchToolFollowUp PlanBatchToolFollowUp(const BatchToolEntry& tool, const BatchToolResult& result) {
    BatchToolFollowUp plan;
    const unsigned steps = tool.steps;
    // Steps that follow whatever the result.
    plan.reshowCurrent = (steps & kStepReshowCurrent) != 0;
    plan.reshowBothBases = (steps & kStepReshowBothBases) != 0;
    plan.refreshThumb = (steps & kStepRefreshThumb) != 0;
    if (result.result == 1) {
        plan.reloadCurrent = (steps & kStepReloadCurrent) != 0;
        plan.listRefresh = (steps & kStepListRefresh) != 0;
        plan.reshowProcessed = (steps & kStepReshowProcessed) != 0;
        switch (tool.special) {
        case BatchToolSpecial::Rename:
            // A run that copied fewer files than it had sources is no success.
            if (result.pagesChanged == 0) {
                plan.box = TranslateText("重命名失败！请检查命名规则再重试！");
                plan.icon = 0;
            } else if (result.pagesChanged < result.pagesTotal) {
                plan.box = TranslateText("批量重命名已完成") + " (" + std::to_string(result.pagesChanged) +
                           " / " + std::to_string(result.pagesTotal) + ")";
                plan.icon = 0;
            } else {
                plan.box = TranslateText(tool.completion);
            }
            break;
        case BatchToolSpecial::BlankPages:
            if (result.blankPagesFound)
                plan.openBlankPages = true;
            else
                plan.box = TranslateText(tool.completion);
            break;
        case BatchToolSpecial::Tiff:
            break;
        case BatchToolSpecial::Ocr:
            break;
        case BatchToolSpecial::None:
            if (tool.completion[0] != '\0')
                plan.box = TranslateText(tool.completion);
            break;
        }
    } else if (tool.special == BatchToolSpecial::Tiff && result.result != 2) {
        plan.box = TranslateText(
            result.tiffTooLarge ? "TIFF最大支持4GB,如需要加入更多图片，请选择其他格式再试！" : "已完成！");
        plan.icon = result.tiffTooLarge ? 0 : 2;
    } else if (result.result == 0 && result.pagesChanged > 0) {
        // A stopped run that changed pages: the lists and the page view must show what is on disk.
        plan.listRefresh = true;
        plan.reloadCurrent = true;
        plan.box = TranslateText("已处理页数：") + std::to_string(result.pagesChanged);
        plan.icon = 0;
    }
    if (result.result == 1 && tool.special == BatchToolSpecial::Tiff) {
        plan.box = TranslateText(
            result.tiffTooLarge ? "TIFF最大支持4GB,如需要加入更多图片，请选择其他格式再试！" : "已完成！");
        plan.icon = result.tiffTooLarge ? 0 : 2;
    }
    if (!plan.box.empty() && result.report.Failed() > 0) {
        plan.box += "\n" + TranslateText("以下页面未处理：") + "\n" + result.report.FailedNames(10);
        plan.icon = 0;
    }
    return plan;
}
