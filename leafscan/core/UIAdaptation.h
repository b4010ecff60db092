// UI adaptation rules: which controls of which skin window are shown or hidden, enabled or disabled
// for the edition of the connected scanner. Read once at start-up from skin/UIAdaptation.dat.
#pragma once

#include <string>
#include <vector>

namespace ui {
class CPaintManagerUI;
}

struct UIAdaptationRule {
    std::u16string fileName;
    std::u16string controlName;
    std::u16string visible;
    std::u16string enable;
    std::vector<std::u16string> editions;
};

// The rules in file order; filled once at start-up and only read afterwards.
extern std::vector<UIAdaptationRule> g_vecUIAdaptationRules;

// Settings entry of the adaptation constant that keys the container.
inline constexpr const char* kUIAdaptationSection = "Security";
inline constexpr const char* kUIAdaptationKeyName = "UIAdaptationKey";

// Reads the rules from the file, a container or plain rules text. True when rules were loaded; on
// false the list keeps what it had. The first form takes the constant from the settings.
bool LoadUIAdaptation(const std::string& path);
bool LoadUIAdaptation(const std::string& path, const std::string& constant);
// Applies every rule of the skin file for the connected scanner's edition to the window's controls.
// Returns 0.
int ApplyUIAdaptation(const std::string& skinFile, ui::CPaintManagerUI* pm);
// The edition name of a model number, empty outside 1 to 109; the first form reads g_nCurrentModel.
std::string GetModelEditionName();
std::string GetModelEditionName(int model);
