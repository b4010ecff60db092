// Containers that behave like a button ("ContainerButton") or a radio option ("ContainerOption"), so
// a skin can lay out icons, labels and layouts inside one clickable area.
#pragma once

#include <string>

#include "ui/Container.h"

class CContainerButton : public ui::CContainerUI {
public:
    std::string GetClass() const override { return "ContainerButtonUI"; }
    void* GetInterface(std::string_view name) override;
    bool Activate() override;
    void SetEnabled(bool enabled = true) override;
    void DoEvent(ui::TEventUI& event) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintStatusImage(QPainter& painter) override;
    void PaintBorder(QPainter& painter) override;

    ui::UINT GetButtonState() const { return buttonState_; }

protected:
    // Draws a set image; one that fails is cleared so it is not tried again.
    bool DrawStateImage(QPainter& painter, std::string& image);
    // The library's border drawn in another colour.
    void PaintBorderIn(QPainter& painter, ui::ARGB colour);

    ui::UINT buttonState_ = 0;
    ui::ARGB hotTextColor_ = 0, pushedTextColor_ = 0, focusedTextColor_ = 0;
    ui::ARGB hotBorderColor_ = 0, pushedBorderColor_ = 0;
    std::string normalImage_, hotImage_, hotForeImage_, pushedImage_, focusedImage_, disabledImage_;
};

class CContainerOption : public CContainerButton {
public:
    ~CContainerOption() override;
    std::string GetClass() const override { return "CContainerOptionUI"; }
    void* GetInterface(std::string_view name) override;
    bool Activate() override;
    void SetManager(ui::CPaintManagerUI* manager, ui::CControlUI* parent, bool init = true) override;
    void SetEnabled(bool enabled = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintStatusImage(QPainter& painter) override;
    void PaintBorder(QPainter& painter) override;

    virtual void Selected(bool selected);
    bool IsSelected() const { return selected_; }
    void SetGroup(const std::string& group);
    const std::string& GetGroup() const { return group_; }

private:
    bool selected_ = false;
    std::string group_;
    ui::ARGB selectedBkColor_ = 0, selectedTextColor_ = 0, selectedBorderColor_ = 0;
    std::string selectedImage_, selectedHotImage_, optionForeImage_;
};

// Makes "ContainerButton" and "ContainerOption" known to the skin builder; called once at start-up
// (RegisterAppModules) before any window loads its skin.
void RegisterContainerControls();
