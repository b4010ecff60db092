// CEditUI: text entry. While it has the focus a real Qt editor sits over the control and takes the
// keys: a line edit, or with `multiline` a plain-text edit whose lines wrap and scroll; otherwise
// the control paints its text (or bullets) itself. "textchanged" follows the user's edits, "return"
// the Enter key of a one-line edit (in a multi-line one Enter starts a line); the focus
// notifications come from the paint manager.
#pragma once

#include "ui/Label.h"

#include <QPointer>

class QLineEdit;
class QPlainTextEdit;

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
    // Nor does a multi-line edit grow with its lines: they scroll inside the skin's height.
    int GetLayoutMinHeight() const override { return CControlUI::GetLayoutMinHeight(); }
    bool IsPasswordMode() const { return m_bPassword; }
    void SetPasswordMode(bool password);
    bool IsReadOnly() const { return m_bReadOnly; }
    void SetReadOnly(bool readOnly);
    int GetMaxChar() const { return m_nMaxChar; }
    void SetMaxChar(int max);
    bool IsNumberOnly() const { return m_bNumberOnly; }
    void SetNumberOnly(bool numberOnly);
    // Several lines, wrapped at the control's width and drawn from its top; Enter starts a line
    // and Tab moves the focus on. Password and number-only modes are for one-line edits only.
    bool IsMultiLine() const { return m_bMultiLine; }
    void SetMultiLine(bool multiLine);
    ARGB GetNativeBkColor() const { return m_dwEditBkColor; }
    void SetNativeEditBkColor(ARGB color) { m_dwEditBkColor = color; }
    // Selects the whole text (or a range) in the open line edit.
    void SetSelAll();
    void SetSel(int start, int end);

    // The line edit while the control has the focus, else nullptr (tests type into it).
    QLineEdit* GetEditWidget() const;
    // The same for a multi-line edit.
    QPlainTextEdit* GetTextEditWidget() const;

    void SetPos(Rect rc, bool needInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetEnabled(bool enabled = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void DoEvent(TEventUI& event) override;
    void PaintText(QPainter& painter) override;

private:
    void OpenEditor();
    void OpenTextEditor(QWidget* host);
    void CloseEditor();
    void ApplyEditorLook();
    // The open editor of either kind.
    QWidget* Editor() const;
    std::string Limited(const std::string& text) const;
    void OnTextEdited(const QString& text);

    QPointer<QLineEdit> m_editor;
    QPointer<QPlainTextEdit> m_textEditor;
    // Set while code puts a text into the multi-line editor, which reports every change.
    bool m_bSettingEditorText = false;
    bool m_bMultiLine = false;
    bool m_bPassword = false;
    bool m_bReadOnly = false;
    bool m_bNumberOnly = false;
    int m_nMaxChar = 255;
    ARGB m_dwEditBkColor = 0xFFFFFFFF;
};

} // namespace ui
