// The settings dialog's write-back, one commit of the settings file, and the check of the values it
// reads back when it opens.
#include "settings/SettingDialog.h"

#include "core/DailyLog.h"
#include "core/ExportSettings.h"
#include "core/ImgSize.h"
#include "core/ModelTables.h"
#include "core/ProductData.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "device/DeviceCommands.h"
#include "platform/sys/IniFile.h"
#include "scan/ScanState.h"
#include "ui/Combo.h"

#include <cctype>
#include <initializer_list>

namespace {

// A whole decimal integer (optional sign, digits, nothing else).
bool ParseWholeInt(const std::string& text, int& value) {
    // Only text that is a number as a whole passes: "+45" gives 45, while "45%", " 45" and a lone
    // "-" fail. The digit test is needed because std::stoi alone would read "45%" as 45. value is
    // written only on success, so the caller's own start value stands after a failure.
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    if (i == text.size() || text.size() > 10)
        return false;
    // The cast matters for bytes above 127: isdigit is defined only for unsigned char values and
    // EOF, and a plain char may be negative.
    for (size_t j = i; j < text.size(); ++j)
        if (std::isdigit(static_cast<unsigned char>(text[j])) == 0)
            return false;
    value = std::stoi(text);
    return true;
}

// Only writes the log line; putting the fallback into effect is up to the caller. __LINE__ here is
// the line of this function for every setting, so section and key are what tell the entries apart.
void LogFallback(const char* section, const char* key, const std::string& found, const std::string& used) {
    g_Log.WriteInfo("[%s--%d]Settings value out of range: [%s] %s = \"%s\", using %s",
                    "CSettingDialogUnfinished::ValidateLoadedValues", __LINE__, section, key, found.c_str(),
                    used.c_str());
}

// Checks a stored key against the values it may take; a bad one is logged. Answers whether the stored
// text is usable (a missing key is).
bool CheckStored(const char* section, const char* key, std::initializer_list<int> allowed, int lo, int hi,
                 const std::string& fallbackText) {
    // An absent key and one stored with no text look the same here. Both pass without a log line,
    // so a caller that needs a value must still test for the empty text itself.
    const std::string raw = g_ConfigIni.ReadString(section, key, "");
    if (raw.empty())
        return true;
    int value = 0;
    bool ok = ParseWholeInt(raw, value);
    // A non-empty list decides alone and lo and hi are ignored; with an empty list the inclusive
    // range decides. With {50, 75, 100}, a stored "60" lies between two members but still fails.
    if (ok && allowed.size() > 0) {
        ok = false;
        for (int a : allowed)
            ok = ok || a == value;
    } else if (ok) {
        ok = value >= lo && value <= hi;
    }
    if (!ok)
        LogFallback(section, key, raw, fallbackText);
    return ok;
}

} // namespace

void CSettingDialogUnfinished::ValidateLoadedValues() {
    // PDF compression choice and its custom value.
    const bool rateStored = CheckStored("SettingInfo", "Set_System_PdfComprRate", {}, 0, 3, "1");
    if (g_nPdfComprRate < 0 || g_nPdfComprRate > 3) {
        if (rateStored) // set by other code than the reader: still one line
            LogFallback("SettingInfo", "Set_System_PdfComprRate", std::to_string(g_nPdfComprRate), "1");
        g_nPdfComprRate = 1;
    } else if (!rateStored) {
        g_nPdfComprRate = 1;
    }
    m_strPdfCustomRate = g_ConfigIni.ReadString("SettingInfo", "Set_System_PdfComprRate_Custom", "");
    if (!CheckStored("SettingInfo", "Set_System_PdfComprRate_Custom", {}, 1, 100, "45") ||
        m_strPdfCustomRate.empty())
        m_strPdfCustomRate = "45";

    // DPI choice and custom DPI.
    const std::string option =
        g_ConfigIni.ReadString("SettingInfo", "PreInfo_CustomResolution_DPI_Option", "");
    m_nDpiOption = CheckStored("SettingInfo", "PreInfo_CustomResolution_DPI_Option", {}, 0, 3, "2")
                       ? leafscan::sys::profileInt(option, 2)
                       : 2;
    m_strCustomDpi = g_ConfigIni.ReadString("SettingInfo", "PreInfo_CustomResolution_DPI", "");
    const int modelDpi = ModelDpi();
    if (!CheckStored("SettingInfo", "PreInfo_CustomResolution_DPI", {}, 72, 1000, std::to_string(modelDpi)))
        m_strCustomDpi = std::to_string(modelDpi);

    // The configured size: a custom one (not the default, not in the list) must fit the model.
    m_nShownWidth = g_ResolutionWidth.load();
    m_nShownHeight = g_ResolutionHeight.load();
    const ResolutionText def = ParseResolutionText(GetDefaultResolutionText());
    bool listed = def.width == m_nShownWidth && def.height == m_nShownHeight;
    if (auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("cmbResolution")))
        for (int i = 0; i + 1 < combo->GetCount(); ++i) {
            const ResolutionText r = ParseResolutionText(combo->GetItemAt(i)->GetText());
            listed = listed || (r.width == m_nShownWidth && r.height == m_nShownHeight);
        }
    if (!listed) {
        const CImgSize largest = GetModelMaxImageSize(g_nCurrentModel);
        const std::string found = std::to_string(m_nShownWidth) + "x" + std::to_string(m_nShownHeight);
        if (m_nShownWidth > largest.width || m_nShownHeight > largest.height) {
            m_nShownWidth = largest.width;
            m_nShownHeight = largest.width * 3 / 4;
            LogFallback("SettingInfo", "PreInfo_CustomResolution_Resolution_OtherSize_Width", found,
                        std::to_string(m_nShownWidth) + "x" + std::to_string(m_nShownHeight));
        } else if (m_nShownWidth < 800 || m_nShownHeight < 600) {
            m_nShownWidth = def.width;
            m_nShownHeight = def.height;
            LogFallback("SettingInfo", "PreInfo_CustomResolution_Resolution_OtherSize_Width", found,
                        "the default size");
        }
    }

    // Export defaults: the reader corrects them; the dialog says which were corrected.
    ReadExportSettings();
    CheckStored("SettingInfo_PDF", "PDFA", {0, 1, 2}, 0, 0, "0");
    CheckStored("SettingInfo_PDF", "Quality", {50, 75, 100}, 0, 0, "75");
    CheckStored("SettingInfo_TIFF", "Mode", {1, 2}, 0, 0, "1");
    CheckStored("SettingInfo_TIFF", "Compress", {1, 2, 3, 4}, 0, 0, "2");
    CheckStored("SettingInfo_TIFF", "OutputForm", {1, 2}, 0, 0, "1");
}

CSettingDialogUnfinished::Choices CSettingDialogUnfinished::ProgramChoices() {
    Choices c;
    c.frequency = g_nFrequencyOption;
    c.pdfRate = g_nPdfComprRate;
    c.pageBreak = g_bAutoPageBreak.load();
    c.cutOrder = g_nPageCutOrder.load();
    c.videoFormat = g_nVideoFormat;
    c.recorderFormat = g_nRecorderFormat;
    c.freezeFormat = g_nFreezeImageFormat;
    c.videoPath = g_strVideoPath;
    c.recorderPath = g_strScreenRecorderPath;
    c.freezePath = g_strFreezeImagePath;
    return c;
}

void CSettingDialogUnfinished::ApplyChoices(const Choices& c) {
    g_nFrequencyOption = c.frequency;
    g_nPdfComprRate = c.pdfRate;
    g_bAutoPageBreak = c.pageBreak;
    g_nPageCutOrder = c.cutOrder;
    g_nVideoFormat = c.videoFormat;
    g_nRecorderFormat = c.recorderFormat;
    g_nFreezeImageFormat = c.freezeFormat;
    g_strVideoPath = c.videoPath;
    g_strScreenRecorderPath = c.recorderPath;
    g_strFreezeImagePath = c.freezePath;
}

bool CSettingDialogUnfinished::CloseSettingWindow() {
    // Custom values out of range are put back before anything is written.
    RestoreCustomValues(CheckCustomValues());
    CConctrlIni::Batch batch;
    // In-memory changes that follow the file only once it holds them.
    std::vector<std::function<void()>> apply;
    // The start-up dialog.
    batch.WriteString("StartUpSet", "SetupShowLoadDialog", IsSelected("SetupShowLoadDialog") ? "1" : "0");
    // The frequency option.
    batch.WriteString("Frequency", "Frequency_Options", std::to_string(m_choice.frequency));
    // The storage type.
    if (IsSelected("Set_System_PicStorageType_jpg")) {
        batch.WriteString("PicStorageType", "Set_System_PicStorageType", "1");
        apply.push_back([] { g_nPicStorageType = 1; });
    }
    // The storage quality.
    const int quality = IsSelected("Set_System_PicStorageQuality_low")      ? 1
                        : IsSelected("Set_System_PicStorageQuality_Middle") ? 2
                        : IsSelected("Set_System_PicStorageQuality_high")   ? 3
                                                                            : 0;
    if (quality != 0) {
        batch.WriteString("PicStorageQuality", "Set_System_PicStorageQuality", std::to_string(quality));
        apply.push_back([quality] { g_nPicStorageQuality = quality; });
    }
    // The PDF compression.
    batch.WriteString("SettingInfo", "Set_System_PdfComprRate", std::to_string(m_choice.pdfRate));
    if (IsSelected("PDFComprRate_custom")) {
        batch.WriteString("SettingInfo", "Set_System_PdfComprRate_Custom", Text("Set_PDFComprRate_custom"));
        const int custom = batch.ReadInt(g_ConfigIni, "SettingInfo", "Set_System_PdfComprRate_Custom", 45);
        apply.push_back([custom] { g_nPdfComprRateCustom = custom; });
    }
    // The automatic page break and its order.
    batch.WriteString("AutoPageBreak", "Auto_Page_Break", IsSelected("Auto_Page_Break") ? "1" : "0");
    if (IsSelected("Set_Page_Smart_Cut_Positive"))
        batch.WriteString("PageSmartCutPositiveOrReverse", "Set_Page_Smart_Cut_PositiveOrReverse", "1");
    else if (IsSelected("Set_Page_Smart_Cut_Reverse"))
        batch.WriteString("PageSmartCutPositiveOrReverse", "Set_Page_Smart_Cut_PositiveOrReverse", "2");
    // The resolution; a new one takes effect once the file holds it.
    const ChosenSize size = ApplyChosenResolution(&batch);
    if (size.width > 0 && size.height > 0 &&
        (size.width != g_ResolutionWidth.load() || size.height != g_ResolutionHeight.load()))
        apply.push_back([size] {
            g_ResolutionWidth = size.width;
            g_ResolutionHeight = size.height;
            g_Log.WriteInfo("[%s--%d] g_ResolutionWidth on setting: %d",
                            "CSettingDialogUnfinished::CloseSettingWindow", __LINE__, size.width);
            std::string version;
            if (ReadFwVersion(version) == 0 && CProductData::Get()->IsFirmware48M(version))
                SetStillResolution48MDevice(version, g_nFirmVendorType, g_nDeviceScanImageW);
        });
    // The output DPI, unless the custom DPI is out of range.
    if (CheckCustomValues() != 3)
        ApplyChosenDpi(batch, apply);
    // The TIFF and PDF settings.
    SaveTiffSettings(batch, apply);
    SavePdfSettings(batch, apply);
    // The media settings; the chosen values apply once the file is written.
    SaveMediaSettings(batch);
    apply.push_back([choices = m_choice] { ApplyChoices(choices); });

    if (!g_ConfigIni.Commit(batch)) {
        g_Log.WriteError("[%s--%d]Settings not written: %s could not be replaced (%zu keys)",
                         "CSettingDialogUnfinished::CloseSettingWindow", __LINE__, g_ConfigIni.Path().c_str(),
                         batch.Size());
        Message("设置保存失败，请检查配置文件是否可写！");
        return false;
    }
    for (const auto& step : apply)
        step();
    // A download still running stops after its current chunk.
    if (m_pFlows)
        m_pFlows->StopSoftwareUpdate();
    Close(ui::IDOK);
    return true;
}
