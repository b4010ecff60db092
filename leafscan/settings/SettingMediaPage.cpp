// The video booth's formats and folders sub-page.
#include "settings/SettingDialog.h"

#include "core/SharedValues.h"
#include "scan/ScanState.h"
#include "settings/FolderPicker.h"
#include "ui/Option.h"

namespace {

// Ties each folder button to its label and to the global string that holds the folder, so that
// loading and picking can share one table. Choices on this page go straight into the globals:
// SelectMediaSavePath stores a picked folder or a format number at once. SaveMediaSettings
// therefore reads no controls and needs no apply step; it only copies the globals into the batch.
struct MediaRow {
    const char* button;
    const char* label;
    std::string* folder;
};

// A new row is enough for loading and picking, but its folder must also be added by hand to
// SaveMediaSettings, which does not use this table.
const MediaRow kRows[] = {
    {"SelectVideoPath", "VideoPathLabel", &g_strVideoPath},
    {"SelectScreenRecorderPath", "ScreenRecorderPathLabel", &g_strScreenRecorderPath},
    {"SelectFreezeImagePath", "FreezeImagePathLabel", &g_strFreezeImagePath},
};

} // namespace

void CSettingDialogUnfinished::LoadMediaPage() {
    // A row without a stored folder keeps the skin's hint, which is never written back as a folder.
    for (const MediaRow& row : kRows)
        if (!row.folder->empty())
            SetText(row.label, *row.folder, true);
    Select("VideoFormatASF", true);
    // Any recorder format other than 1 is shown as MPG.
    Select("ScreenRecorderMPG", g_nRecorderFormat != 1);
    Select("ScreenRecorderMKV", g_nRecorderFormat == 1);
    Select("FreezeImageJPG", g_nFreezeImageFormat != 1 && g_nFreezeImageFormat != 2);
    Select("FreezeImagePNG", g_nFreezeImageFormat == 1);
    Select("FreezeImageBMP", g_nFreezeImageFormat == 2);
}

void CSettingDialogUnfinished::SelectMediaSavePath(const std::string& name) {
    for (const MediaRow& row : kRows)
        if (name == row.button) {
            // The picker works on a local string, so a cancelled choice leaves the stored folder
            // alone. A row without a folder offers the general storage path instead.
            std::string folder;
            if (PickWritableFolder(folder, GetHWND(), row.folder->empty() ? g_strStoragePath : *row.folder)) {
                *row.folder = folder;
                SetText(row.label, folder, true);
            }
            return;
        }
    if (name == "VideoFormatASF")
        g_nVideoFormat = 0;
    else if (name == "ScreenRecorderMPG" || name == "ScreenRecorderMKV")
        g_nRecorderFormat = name == "ScreenRecorderMPG" ? 0 : 1;
    else if (name == "FreezeImageJPG")
        g_nFreezeImageFormat = 0;
    else if (name == "FreezeImagePNG")
        g_nFreezeImageFormat = 1;
    else if (name == "FreezeImageBMP")
        g_nFreezeImageFormat = 2;
}

// Empty folders are skipped, so the batch does not overwrite a stored path with nothing.
void CSettingDialogUnfinished::SaveMediaSettings(CConctrlIni::Batch& batch) {
    const char* s = "SettingInfo";
    if (!g_strVideoPath.empty())
        batch.WriteString(s, "VideoPath", g_strVideoPath);
    batch.WriteString(s, "VideoFormatASF", "true");
    if (!g_strScreenRecorderPath.empty())
        batch.WriteString(s, "ScreenRecorderPath", g_strScreenRecorderPath);
    // For any other number neither key is written and the file keeps its old pair.
    if (g_nRecorderFormat == 0 || g_nRecorderFormat == 1) {
        batch.WriteString(s, "ScreenRecorderFormatMPG", g_nRecorderFormat == 0 ? "true" : "false");
        // The MKV choice is stored under the key ending in AVI; renaming the key would lose the
        // setting in existing files.
        batch.WriteString(s, "ScreenRecorderFormatAVI", g_nRecorderFormat == 1 ? "true" : "false");
    }
    if (!g_strFreezeImagePath.empty())
        batch.WriteString(s, "FreezeImagePath", g_strFreezeImagePath);
    const int f = g_nFreezeImageFormat;
    // Exactly one of the three keys is true: 1 gives PNG, 2 gives BMP and everything else gives
    // JPG, as LoadMediaPage shows it.
    batch.WriteString(s, "FreezeImageFormatJPG", f != 1 && f != 2 ? "true" : "false");
    batch.WriteString(s, "FreezeImageFormatPNG", f == 1 ? "true" : "false");
    batch.WriteString(s, "FreezeImageFormatBMP", f == 2 ? "true" : "false");
}
