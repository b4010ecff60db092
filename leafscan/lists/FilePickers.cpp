// The folder picker over the desktop's folder dialog.
#include "lists/FilePickers.h"

#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "lists/FileHelpers.h"
#include "scan/ScanState.h"
#include "ui/WindowWnd.h"

#include <QFileDialog>
#include <QString>

#include <filesystem>

std::string g_strCurrentStoragePath;

namespace {

FolderDialogFunction& Hook() {
    static FolderDialogFunction hook;
    return hook;
}

std::string RunFolderDialog(ui::HWND owner, const std::string& title, const std::string& start) {
    if (const FolderDialogFunction& hook = Hook())
        return hook(owner, title, start);
    ui::CWindowWnd* window = ui::CWindowWnd::FromHandle(owner);
    const QString folder = QFileDialog::getExistingDirectory(
        window != nullptr ? window->GetWidget() : nullptr, QString::fromStdString(title),
        QString::fromStdString(start), QFileDialog::ShowDirsOnly);
    return folder.toStdString();
}

bool IsFileSystemRoot(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(folder, ec);
    return !ec && p == p.root_path();
}

} // namespace

void SetFolderDialogHook(FolderDialogFunction dialog) {
    Hook() = std::move(dialog);
}

int BrowseForFolder(std::string& outPath, ui::HWND owner, int mode) {
    const std::string title = TranslateText(
        mode == kBrowseForImport ? "导入该文件夹下全部jpg图片（不含子文件夹）" : "设置文件存储位置");
    // Every refusal explains itself and asks again, until a usable folder or a cancel.
    for (;;) {
        const std::string start =
            g_strCurrentStoragePath.empty() ? g_strStoragePath : g_strCurrentStoragePath;
        std::string folder = RunFolderDialog(owner, title, start);
        if (folder.empty())
            return 0;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (!IsPathWritable(folder + "/tempFileforTest.tmp")) {
            ShowMsgDialog(nullptr, TranslateText("当前路径不可用，请重新选择！"), "", kMsgIconInfo, 0, 0);
            continue;
        }
        if (IsFileSystemRoot(folder)) {
            if (ShowMsgDialog(owner, TranslateText("文件存储位置不允许使用磁盘根目录，请重新选择！"), "",
                              kMsgIconQuestion, 1, 0) == kMsgResultOk)
                continue;
            return 0;
        }
        g_strCurrentStoragePath = folder;
        outPath = folder;
        return 1;
    }
}
