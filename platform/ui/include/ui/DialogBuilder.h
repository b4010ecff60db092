// CDialogBuilder: builds a control tree from a skin XML file (or text) into a paint manager,
// applying the Window element's settings, fonts, default attributes and included files.
#pragma once

#include "ui/Control.h"

#include <memory>
#include <string>

namespace tinyxml2 {
class XMLElement;
}

namespace ui {

class CPaintManagerUI;

// A window's factory for class names the layer does not know.
class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(const std::string& className) = 0;
};

class CDialogBuilder {
public:
    // Builds from a file of the manager's skin folder. With a parent container the controls are
    // added to it and the first one is answered; without one the caller owns the answered root
    // (usually handed to AttachDialog). Answers nullptr on a missing or malformed file; GetError
    // says why.
    CControlUI* Create(const std::string& xmlFile, IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                       CControlUI* parent = nullptr);
    CControlUI* CreateFromString(const std::string& xml, IDialogBuilderCallback* callback,
                                 CPaintManagerUI* manager, CControlUI* parent = nullptr);
    const std::string& GetError() const { return m_sError; }

private:
    CControlUI* Build(const std::string& text, const std::string& source, IDialogBuilderCallback* callback,
                      CPaintManagerUI* manager, CControlUI* parent, int depth);
    void ApplyWindow(tinyxml2::XMLElement* window, CPaintManagerUI* manager);
    bool BuildChildren(tinyxml2::XMLElement* first, CControlUI* parent, CControlUI** firstBuilt,
                       IDialogBuilderCallback* callback, CPaintManagerUI* manager, int depth);
    std::unique_ptr<CControlUI> BuildControl(tinyxml2::XMLElement* element, IDialogBuilderCallback* callback,
                                             CPaintManagerUI* manager, int depth);

    std::string m_sError;
    std::string m_sFolder;
};

} // namespace ui
