// The context menu of an entry of the main window's picture list: a small popup with the commands of
// the current page. It closes when a command is chosen or when it loses the focus, hands the chosen
// command's name to its owner's callback after it has gone, and deletes itself.
#pragma once

#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <functional>
#include <string>

class CPictureListMenu : public ui::CWindowWnd, public ui::INotifyUI {
public:
    static constexpr const char* kSkinFile = "PictureListMenu.xml";
    // The commands in the order the menu shows them.
    static constexpr const char* kCommands[] = {"TreeNode_Delete", "TreeNode_ReScanning", "TreeNode_Insert",
                                                "TreeNode_Append", "TreeNode_Details"};

    // Creates and shows the popup with its top left corner at the screen point; made with new.
    // insertOffered hides "TreeNode_Insert" when false.
    CPictureListMenu(ui::HWND owner, ui::Point screenPoint, bool insertOffered,
                     std::function<void(const std::string&)> chosen);
    ~CPictureListMenu() override;

    std::string GetWindowClassName() const override { return "PictureListMenu"; }
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::CPaintManagerUI& PM() { return m_pm; }
    // Called with every menu once it is placed; tests take the menu from here.
    static std::function<void(CPictureListMenu&)>& ShownHook();

protected:
    void OnFinalMessage(ui::HWND hWnd) override;

private:
    ui::LRESULT OnCreate();

    ui::CPaintManagerUI m_pm;
    ui::Point m_ptAt;
    bool m_bInsertOffered = true;
    std::function<void(const std::string&)> m_chosen;
    std::string m_strChoice;
};
