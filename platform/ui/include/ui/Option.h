// COptionUI: a button with a selected state; options sharing a group name act as radio buttons,
// options without one toggle. CCheckBoxUI is the toggling option used as check box.
#pragma once

#include "ui/Button.h"

namespace ui {

class COptionUI : public CButtonUI {
public:
    ~COptionUI() override;
    std::string GetClass() const override { return "OptionUI"; }
    void* GetInterface(std::string_view name) override;

    bool IsSelected() const { return m_bSelected; }
    // Selecting sends "selectchanged" unless sendNotify is false; a grouped option unselects the
    // other options of its group.
    virtual void Selected(bool selected, bool sendNotify = true);
    const std::string& GetGroup() const { return m_sGroupName; }
    void SetGroup(const std::string& group);

    bool Activate() override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintStatusImage(QPainter& painter) override;
    ARGB CurrentBkColor() const override;

    const std::string& GetSelectedImage() const { return m_sSelectedImage; }
    void SetSelectedImage(const std::string& image);

    ARGB CurrentTextColor() const override;

protected:

    bool m_bSelected = false;
    std::string m_sGroupName;
    ARGB m_dwSelectedBkColor = 0;
    ARGB m_dwSelectedTextColor = 0;
    std::string m_sSelectedImage;
    std::string m_sSelectedHotImage;
};

class CCheckBoxUI : public COptionUI {
public:
    std::string GetClass() const override { return "CheckBoxUI"; }
    void* GetInterface(std::string_view name) override;
    bool GetCheck() const { return IsSelected(); }
    void SetCheck(bool check, bool sendNotify = true) { Selected(check, sendNotify); }
    // Without images of its own the box is drawn in the style guide's look, left of the text.
    void PaintStatusImage(QPainter& painter) override;
    Rect GetTextInsets() const override;

private:
    bool HasOwnImages() const { return !m_sNormalImage.empty() || !m_sSelectedImage.empty(); }
    Rect BoxRect() const;
};

} // namespace ui
