// The settings pages' folder picker over QFileDialog.
#include "settings/FolderPicker.h"

#include "core/Translation.h"
#include "lists/FilePickers.h"
#include "ui/WindowWnd.h"

#include <QFileDialog>

// Lets the user choose a folder, repeating the dialog until the choice is accepted or the picking
// ends. PickWritableFolder calls whatever function FolderDialogHook holds and lets
// JudgeChosenFolder decide; the hook is one shared static, so a replacement stays in force for
// later calls.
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
        // An empty string from a replaced dialog ends the picking like a cancel.
        if (chosen->empty())
            return false;
        const ChosenFolder verdict = JudgeChosenFolder(*chosen, parent);
        if (verdict == ChosenFolder::AskAgain)
            continue;
        if (verdict == ChosenFolder::End)
            return false;
        // The caller's folder is written only here, so it keeps its old value on false.
        folder = *chosen;
        return true;
    }
}
