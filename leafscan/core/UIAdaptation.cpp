// UI adaptation rules: loading the rules file and applying it to a window's controls.
#include "core/UIAdaptation.h"

#include <cstdio>
#include <cstring>

#include <tinyxml2.h>

#include "core/AdaptationContainer.h"
#include "core/ConctrlIni.h"
#include "core/SharedValues.h"
#include "core/TextConvert.h"
#include "ui/Control.h"
#include "ui/PaintManager.h"

// Loads the rules that show, hide, enable or disable controls per scanner edition and applies them
// to a window. LoadUIAdaptation accepts plain XML or a container decoded with a constant, and
// replaces the shared list in one move after the text has parsed. ApplyUIAdaptation filters that
// list by skin file and edition, then looks each control up by name, so it changes nothing until a
// load has succeeded.
std::vector<UIAdaptationRule> g_vecUIAdaptationRules;

namespace {

constexpr int kEditionCount = 109;

std::u16string Wide(const char* utf8) {
    return Utf8ToWide(utf8);
}

} // namespace

std::string GetModelEditionName(int model) {
    if (model < 1 || model > kEditionCount)
        return {};
    // Placeholder edition names, one per model number, as the rules file uses them.
    char name[16];
    // Zero-padded to three digits: model 7 gives "LS-E007" and 109 gives "LS-E109", which with the
    // terminator fits the buffer.
    std::snprintf(name, sizeof name, "LS-E%03d", model);
    return name;
}

std::string GetModelEditionName() {
    return GetModelEditionName(g_nCurrentModel);
}

bool LoadUIAdaptation(const std::string& path) {
    return LoadUIAdaptation(path, g_ConfigIni.ReadString(kUIAdaptationSection, kUIAdaptationKeyName, ""));
}

bool LoadUIAdaptation(const std::string& path, const std::string& constant) {
    adaptation::Bytes bytes;
    if (!adaptation::ReadWholeFile(path, bytes) || bytes.empty())
        return false;
    adaptation::Bytes text;
    // Without the magic at its head the file is taken as plain rules text and the constant is not
    // used. The size is tested first so that memcmp stays inside a short file.
    if (bytes.size() < sizeof adaptation::kMagic ||
        std::memcmp(bytes.data(), adaptation::kMagic, sizeof adaptation::kMagic) != 0)
        text = std::move(bytes);
    else if (!adaptation::DecodeAdaptationContainer(constant, bytes, text))
        return false;
    if (text.empty())
        return false;

    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // The length is passed because the bytes carry no terminating zero of their own.
    if (doc.Parse(reinterpret_cast<const char*>(text.data()), text.size()) != tinyxml2::XML_SUCCESS)
        return false;
    const tinyxml2::XMLElement* root = doc.RootElement();
    const tinyxml2::XMLElement* first = root ? root->FirstChildElement("AttributeInfo") : nullptr;
    if (first == nullptr)
        return false;

    std::vector<UIAdaptationRule> rules;
    // Only the first rule is found by its element name; from there on each sibling element is read
    // as a rule, whatever it is called.
    for (const auto* e = first; e != nullptr; e = e->NextSiblingElement()) {
        const char* attrs[4] = {e->Attribute("FileName"), e->Attribute("ControlName"),
                                e->Attribute("Visible"), e->Attribute("Enable")};
        const auto* device = e->FirstChildElement("DeviceName");
        // An incomplete entry is skipped alone and the rules after it still load.
        if (!attrs[0] || !attrs[1] || !attrs[2] || !attrs[3] || device == nullptr)
            continue;
        UIAdaptationRule rule{Wide(attrs[0]), Wide(attrs[1]), Wide(attrs[2]), Wide(attrs[3]), {}};
        for (const auto* d = device; d != nullptr; d = d->NextSiblingElement()) {
            const char* name = d->Attribute("name");
            // A device without a name ends the list but keeps the rule with the editions read so
            // far. With none read, the rule matches no edition.
            if (name == nullptr)
                break;
            rule.editions.push_back(Wide(name));
        }
        rules.push_back(std::move(rule));
    }
    // If every entry was skipped, this empties the list and the load still counts as successful.
    g_vecUIAdaptationRules = std::move(rules);
    return true;
}

int ApplyUIAdaptation(const std::string& skinFile, ui::CPaintManagerUI* pm) {
    if (pm == nullptr)
        return 0;
    // A model outside the known range gives an empty edition, which matches only a rule that lists
    // an empty device name.
    const std::u16string edition = Wide(GetModelEditionName().c_str());
    const std::u16string file = Wide(skinFile.c_str());
    for (const auto& rule : g_vecUIAdaptationRules) {
        if (rule.fileName != file)
            continue;
        bool forEdition = false;
        for (const auto& e : rule.editions)
            forEdition = forEdition || e == edition;
        if (!forEdition)
            continue;
        ui::CControlUI* control = pm->FindControl(UnicodeToUtf8(rule.controlName));
        if (control == nullptr)
            continue;
        // Only the exact text "true" switches a state on; "True" or "1" switches it off. When two
        // rules name the same control, the later one in the file is applied last.
        control->SetVisible(rule.visible == u"true");
        control->SetEnabled(rule.enable == u"true");
    }
    return 0;
}
