// The video booth's formats and folders sub-page.
#include "settings/SettingDialog.h"

#include "core/SharedValues.h"
#include "scan/ScanState.h"
#include "settings/FolderPicker.h"
#include "ui/Option.h"

namespace {

struct MediaRow {
    const char* button;
    const char* label;
    std::string CSettingDialogUnfinished::Choices::*folder;
};

const MediaRow kRows[] = {
    {"SelectVideoPath", "VideoPathLabel", &CSettingDialogUnfinished::Choices::videoPath},
    {"SelectScreenRecorderPath", "ScreenRecorderPathLabel", &CSettingDialogUnfinished::Choices::recorderPath},
    {"SelectFreezeImagePath", "FreezeImagePathLabel", &CSettingDialogUnfinished::Choices::freezePath},
};

} // namespace

void CSettingDialogUnfinished::LoadMediaPage() {
    // A row without a stored folder keeps the skin's hint, which is never written back as a folder.
    for (const MediaRow& row : kRows)
        if (!(m_choice.*row.folder).empty())
            SetText(row.label, m_choice.*row.folder, true);
    Select("VideoFormatASF", true);
    Select("ScreenRecorderMPG", m_choice.recorderFormat != 1);
    Select("ScreenRecorderMKV", m_choice.recorderFormat == 1);
    Select("FreezeImageJPG", m_choice.freezeFormat != 1 && m_choice.freezeFormat != 2);
    Select("FreezeImagePNG", m_choice.freezeFormat == 1);
    Select("FreezeImageBMP", m_choice.freezeFormat == 2);
}

void CSettingDialogUnfinished::SelectMediaSavePath(const std::string& name) {
    for (const MediaRow& row : kRows)
        if (name == row.button) {
            std::string& chosen = m_choice.*row.folder;
            std::string folder;
            if (PickWritableFolder(folder, GetHWND(), chosen.empty() ? g_strStoragePath : chosen)) {
                chosen = folder;
                SetText(row.label, folder, true);
            }
            return;
        }
    if (name == "VideoFormatASF")
        m_choice.videoFormat = 0;
    else if (name == "ScreenRecorderMPG" || name == "ScreenRecorderMKV")
        m_choice.recorderFormat = name == "ScreenRecorderMPG" ? 0 : 1;
    else if (name == "FreezeImageJPG")
        m_choice.freezeFormat = 0;
    else if (name == "FreezeImagePNG")
        m_choice.freezeFormat = 1;
    else if (name == "FreezeImageBMP")
        m_choice.freezeFormat = 2;
}

void CSettingDialogUnfinished::SaveMediaSettings(CConctrlIni::Batch& batch) {
    const char* s = "SettingInfo";
    if (!m_choice.videoPath.empty())
        batch.WriteString(s, "VideoPath", m_choice.videoPath);
    batch.WriteString(s, "VideoFormatASF", "true");
    if (!m_choice.recorderPath.empty())
        batch.WriteString(s, "ScreenRecorderPath", m_choice.recorderPath);
    if (m_choice.recorderFormat == 0 || m_choice.recorderFormat == 1) {
        batch.WriteString(s, "ScreenRecorderFormatMPG", m_choice.recorderFormat == 0 ? "true" : "false");
        batch.WriteString(s, "ScreenRecorderFormatAVI", m_choice.recorderFormat == 1 ? "true" : "false");
    }
    if (!m_choice.freezePath.empty())
        batch.WriteString(s, "FreezeImagePath", m_choice.freezePath);
    const int f = m_choice.freezeFormat;
    batch.WriteString(s, "FreezeImageFormatJPG", f != 1 && f != 2 ? "true" : "false");
    batch.WriteString(s, "FreezeImageFormatPNG", f == 1 ? "true" : "false");
    batch.WriteString(s, "FreezeImageFormatBMP", f == 2 ? "true" : "false");
}
