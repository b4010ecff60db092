// Control factory: the layer's own classes are registered when the registry is first used.
#include "ui/ControlFactory.h"

#include "ui/AnimLayout.h"
#include "ui/Button.h"
#include "ui/Combo.h"
#include "ui/ComboEx.h"
#include "ui/Container.h"
#include "ui/Edit.h"
#include "ui/GifAnim.h"
#include "ui/HorizontalLayout.h"
#include "ui/Label.h"
#include "ui/List.h"
#include "ui/Option.h"
#include "ui/Progress.h"
#include "ui/ScrollBar.h"
#include "ui/Slider.h"
#include "ui/SliderEx.h"
#include "ui/TabLayout.h"
#include "ui/Text.h"
#include "ui/TreeView.h"
#include "ui/VerticalLayout.h"
#include "ui/WrapLayout.h"

#include <map>
#include <mutex>

namespace ui {

// Maps class names to functions that create controls, so a control can be built from its name as
// text. The single instance fills the table with the built-in classes in its constructor, and
// further classes can be added through Register at run time. A mutex guards the table in each
// method that reads or writes it, but creators run outside the lock.
struct ControlFactory::Impl {
    mutable std::mutex mutex;
    std::map<std::string, Creator> creators;
};

ControlFactory::ControlFactory() : m_impl(std::make_shared<Impl>()) {
    Register<CControlUI>("Control");
    Register<CContainerUI>("Container");
    Register<CHorizontalLayoutUI>("HorizontalLayout");
    Register<CVerticalLayoutUI>("VerticalLayout");
    Register<CTabLayoutUI>("TabLayout");
    Register<CWrapLayoutUI>("WrapLayout");
    Register<CLabelUI>("Label");
    Register<CTextUI>("Text");
    Register<CButtonUI>("Button");
    Register<COptionUI>("Option");
    Register<CCheckBoxUI>("CheckBox");
    Register<CEditUI>("Edit");
    Register<CProgressUI>("Progress");
    Register<CSliderUI>("Slider");
    Register<CSliderExUI>("SliderEx");
    Register<CScrollBarUI>("ScrollBar");
    Register<CListUI>("List");
    Register<CListContainerElementUI>("ListContainerElement");
    Register<CListLabelElementUI>("ListLabelElement");
    Register<CListTextElementUI>("ListTextElement");
    Register<CTreeViewUI>("TreeView");
    Register<CTreeNodeUI>("TreeNode");
    Register<CComboUI>("Combo");
    Register<CComboEx>("ComboEx");
    Register<CGifAnimUI>("GifAnim");
    Register<CRingUI>("Ring");
    Register<CAnimLayoutUI>("AnimLayout");
}

// The static local is built on the first call, and the language guarantees this happens once even
// if several threads arrive together.
ControlFactory& ControlFactory::Instance() {
    static ControlFactory factory;
    return factory;
}

void ControlFactory::Register(const std::string& className, Creator creator) {
    std::lock_guard lock(m_impl->mutex);
    // Registering a name again replaces the former creator, so a built-in class can be swapped for
    // another. Controls that already exist are not affected.
    m_impl->creators[className] = std::move(creator);
}

// Names are case-sensitive, and an unknown one gives null, which the caller has to check.
std::unique_ptr<CControlUI> ControlFactory::Create(const std::string& className) const {
    Creator c;
    {
        std::lock_guard lock(m_impl->mutex);
        auto it = m_impl->creators.find(className);
        if (it == m_impl->creators.end())
            return nullptr;
        // The creator is copied so that it can run after the lock is released. A creator that used
        // the factory itself would otherwise lock the same std::mutex twice, which it does not
        // allow, and a replacement made meanwhile cannot disturb the copy.
        c = it->second;
    }
    return c();
}

bool ControlFactory::Has(const std::string& className) const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->creators.count(className) != 0;
}

// Returns a copy taken under the lock, in the map's sorted order and not in order of registration.
// Later registrations do not show up in it.
std::vector<std::string> ControlFactory::Names() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> out;
    for (auto& [name, c] : m_impl->creators)
        out.push_back(name);
    return out;
}

} // namespace ui
