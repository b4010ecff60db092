// CEditUI: single-line text entry. While it has the focus a real Qt line edit sits over the
// control and takes the keys; otherwise the control paints its text (or bullets) itself.
// "textchanged" follows the user's edits, "return" the Enter key; the focus notifications come
// from the paint manager.
#pragma once

#include "ui/Label.h"

#include <QPointer>

class QLineEdit;

namespace ui {

class CEditUI : public CLabelUI {
public:
    CEditUI();
    ~CEditUI() override;
    std::string GetClass() const override { return "EditUI"; }
    void* GetInterface(std::string_view name) override;
    UINT GetControlFlags() const override;

    void SetText(const std::string& text) override;
    // What is typed scrolls inside the field; the skin's width stands.
    bool IsSizedToText() const override { return false; }
    bool IsPasswordMode() const { return m_bPassword; }
    void SetPasswordMode(bool password);
    bool IsReadOnly() const { return m_bReadOnly; }
    void SetReadOnly(bool readOnly);
    int GetMaxChar() const { return m_nMaxChar; }
    void SetMaxChar(int max);
    bool IsNumberOnly() const { return m_bNumberOnly; }
    void SetNumberOnly(bool numberOnly);
    ARGB GetNativeBkColor() const { return m_dwEditBkColor; }
    void SetNativeEditBkColor(ARGB color) { m_dwEditBkColor = color; }
    // Selects the whole text (or a range) in the open line edit.
    void SetSelAll();
    void SetSel(int start, int end);

    // The line edit while the control has the focus, else nullptr (tests type into it).
    QLineEdit* GetEditWidget() const;

    void SetPos(Rect rc, bool needInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetEnabled(bool enabled = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void DoEvent(TEventUI& event) override;
    void PaintText(QPainter& painter) override;

private:
    void OpenEditor();
    void CloseEditor();
    void ApplyEditorLook();
    std::string Limited(const std::string& text) const;

    QPointer<QLineEdit> m_editor;
    bool m_bPassword = false;
    bool m_bReadOnly = false;
    bool m_bNumberOnly = false;
    int m_nMaxChar = 255;
    ARGB m_dwEditBkColor = 0xFFFFFFFF;
};

} // namespace ui
