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
// written first. Fills g_vShortcutKeys. A stored key that is not one letter or digit, or that repeats
// a key of its group, is dropped with a log line, so no key is ever bound twice.
void BuildShortcutTable();

// A key the table accepts: one ASCII letter or digit.
bool IsShortcutKeyChar(const std::string& key);
// Whether the entry at position a (0-based) is compared with position b: ids 1 to 8 with positions 1
// to 9, ids above 8 with positions 9 to 34.
bool ShortcutComparedWith(int idA, size_t b);
// The first position whose key (compared upper-case) equals the key of an earlier position it is
// compared with, either way round; entries whose id is reserved and empty keys take part in no
// comparison. -1 when the keys are free of conflicts. keys holds one key per table position.
int FindShortcutConflict(const std::vector<ShortcutEntry>& table, const std::vector<std::string>& keys,
                         const std::vector<int>& reserved);
