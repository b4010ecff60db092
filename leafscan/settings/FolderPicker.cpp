// The settings pages' folder picker over QFileDialog.
#include "settings/FolderPicker.h"

#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "lists/FileHelpers.h"
#include "ui/WindowWnd.h"

#include <QFileDialog>

#include <filesystem>

FolderDialogFn& FolderDialogHook() {
    static FolderDialogFn dialog = [](ui::HWND parent,
                                      const std::string& start) -> std::optional<std::string> {
        ui::CWindowWnd* owner = ui::CWindowWnd::FromHandle(parent);
        const QString chosen = QFileDialog::getExistingDirectory(
            owner != nullptr ? owner->GetWidget() : nullptr,
            QString::fromStdString(TranslateText("设置文件存储位置")), QString::fromStdString(start));
        if (chosen.isEmpty())
            return std::nullopt;
        return chosen.toStdString();
    };
    return dialog;
}

bool PickWritableFolder(std::string& folder, ui::HWND parent, const std::string& start) {
    for (;;) {
        const std::optional<std::string> chosen = FolderDialogHook()(parent, start);
        if (!chosen)
            return false;
        if (chosen->empty())
            return false;
        if (!IsPathWritable((std::filesystem::path(*chosen) / "tempFileforTest.tmp").string())) {
            ShowMsgDialog(nullptr, TranslateText("当前路径不可用，请重新选择！"), "", kMsgIconInfo, 0, 0);
            continue;
        }
        if (IsDriveRoot(*chosen)) {
            if (ShowMsgDialog(parent, TranslateText("文件存储位置不允许使用磁盘根目录，请重新选择！"), "",
                              kMsgIconQuestion, 1, 0) == kMsgResultOk)
                continue;
            return false;
        }
        folder = *chosen;
        return true;
    }
}
