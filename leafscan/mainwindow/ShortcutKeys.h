// The shortcut keys: the process-wide table of the 34 keys with the controls each one triggers,
// built from the settings at every initialisation of the main window, and the ids whose keys are
// not given to controls. The scanning window applies ids 1 to 8 to its own controls, the main
// window those above 7.
#pragma once

#include <string>
#include <vector>

struct ShortcutEntry {
    int id = 0;
    std::string key; // its first character is the key; empty for none
    std::vector<std::string> targets;
    int kind = 0; // 1 or 2
    // The entry's four controls on the settings dialog's shortcut page.
    std::string settingName, settingButton, settingEdit, settingClose;
};

// The default keys, one row per id 1 to 34: the one source of the table.
struct ShortcutDefault {
    int id;
    const char* key;
    int kind;
    std::vector<const char*> targets;
};
const std::vector<ShortcutDefault>& DefaultShortcutTable();

// User-interface thread only.
extern std::vector<ShortcutEntry> g_vShortcutKeys;
extern std::vector<int> g_vShortcutDisabled;

// Reads the keys from the settings ("Shortcut" / id); with no "Shortcut" / "FirstUse" the defaults are
// written first. Fills g_vShortcutKeys.
void BuildShortcutTable();
