// ControlFactory: the registry of skin class names ("Button", "VerticalLayout", ...) to
// constructors. The layer registers its own controls; later controls register theirs the same way.
#pragma once

#include "ui/Control.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class ControlFactory {
public:
    using Creator = std::function<std::unique_ptr<CControlUI>()>;

    static ControlFactory& Instance();
    // Replaces an earlier registration of the same name.
    void Register(const std::string& className, Creator creator);
    std::unique_ptr<CControlUI> Create(const std::string& className) const;
    bool Has(const std::string& className) const;
    std::vector<std::string> Names() const;

    template <class T> void Register(const std::string& className) {
        Register(className, [] { return std::make_unique<T>(); });
    }

private:
    ControlFactory();
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace ui
