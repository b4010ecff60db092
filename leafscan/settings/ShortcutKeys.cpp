// The shortcut-key table and its settings.
#include "settings/ShortcutKeys.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"

#include <algorithm>
#include <cctype>

std::vector<ShortcutEntry> g_vShortcutKeys;
std::vector<int> g_vShortcutDisabled;

const std::vector<ShortcutDefault>& DefaultShortcutTable() {
    static const std::vector<ShortcutDefault> table = {
        {1, "1", 1, {"SinglePage"}},
        {2, "2", 1, {"MulPage"}},
        {3, "3", 1, {"SynthesisPage"}},
        {4, "4", 1, {"AreaScansPage"}},
        {5, "5", 1, {"SrcPage"}},
        {6, "6", 2, {"setpath_btn"}},
        {7, "7", 2, {"setlistmenu_btn"}},
        {8, "8", 2, {"NameSetting"}},
        {9, "T", 2, {"batch_TIFF", "batch_PNG", "batch_BMP"}},
        {10, "W", 2, {"batch_ocr"}},
        {11, "E", 2, {"batch_ocr_excel"}},
        {12, "V", 2, {"pdf_quick"}},
        {13, "H", 2, {"pdf_double"}},
        {14, "C", 2, {"batch_procut"}},
        {15, "G", 2, {"batch_standard"}},
        {16, "N", 2, {"batch_rename"}},
        {17, "D", 2, {"batch_delete"}},
        {18, "A", 1, {"FileListSelectAll"}},
        {19, "L", 1, {"SelectLeftPage"}},
        {20, "R", 1, {"SelectRightPage"}},
        {21, "I", 2, {"AddFile"}},
        {22, "F", 2, {"OpenLocalPostion"}},
        {23, "Z", 1, {"t2_rect"}},
        {24, "X", 1, {"t2_cut"}},
        {25, "K", 1, {"t2_Rotate"}},
        {26, "J", 1, {"t2_Parameter"}},
        {27,
         "S",
         2,
         {"FrameSelectSaveBtn", "CutSaveBtn", "RotateSaveBtn", "ParameterSaveBtn", "NoiseManualSaveBtn"}},
        {28,
         "Y",
         2,
         {"FrameSelectCancelBtn", "CutCancelBtn", "RotateCancelBtn", "ParameterCancelBtn",
          "NoiseManualCancelBtn"}},
        {29, "U", 2, {"ParameterReset"}},
        {30, "B", 2, {"preview1"}},
        {31, "O", 2, {"SettingBtn1"}},
        {32, "P", 2, {"Printer"}},
        {33, "Q", 2, {"QuickOcr"}},
        {34, "M", 2, {"auxProcess"}},
    };
    return table;
}

void BuildShortcutTable() {
    const bool firstUse = g_ConfigIni.ReadString("Shortcut", "FirstUse", "").empty();
    g_vShortcutKeys.clear();
    // Until the user saves the shortcut page once, the defaults are written at every start (in one
    // rewrite of the settings file).
    std::vector<std::pair<std::string, std::string>> defaults;
    for (const ShortcutDefault& row : DefaultShortcutTable()) {
        const std::string id = std::to_string(row.id);
        std::string key;
        if (firstUse) {
            key = row.key;
            defaults.emplace_back(id, key);
        } else {
            key = g_ConfigIni.ReadString("Shortcut", id, "");
        }
        ShortcutEntry entry;
        entry.id = row.id;
        entry.key = key;
        entry.kind = row.kind;
        for (const char* target : row.targets)
            entry.targets.emplace_back(target);
        entry.settingName = "shortcut" + id;
        entry.settingButton = "shortcutBtn" + id;
        entry.settingEdit = "shortcutEdit" + id;
        entry.settingClose = "shortcutClose" + id;
        g_vShortcutKeys.push_back(std::move(entry));
    }
    if (!defaults.empty())
        g_ConfigIni.WriteStrings("Shortcut", defaults);
    // A hand-edited or damaged file must not bind a symbol or one key twice: drop the later of a pair.
    std::vector<std::string> keys;
    for (ShortcutEntry& entry : g_vShortcutKeys) {
        if (!entry.key.empty() && !IsShortcutKeyChar(entry.key)) {
            g_Log.WriteInfo("[%s--%d]Shortcut %d: stored key \"%s\" is not a letter or digit, dropped",
                            "BuildShortcutTable", __LINE__, entry.id, entry.key.c_str());
            entry.key.clear();
        }
        keys.push_back(entry.key);
    }
    for (int at = FindShortcutConflict(g_vShortcutKeys, keys, g_vShortcutDisabled); at >= 0;
         at = FindShortcutConflict(g_vShortcutKeys, keys, g_vShortcutDisabled)) {
        ShortcutEntry& entry = g_vShortcutKeys[static_cast<size_t>(at)];
        g_Log.WriteInfo("[%s--%d]Shortcut %d: stored key \"%s\" repeats a key of its group, dropped",
                        "BuildShortcutTable", __LINE__, entry.id, entry.key.c_str());
        entry.key.clear();
        keys[static_cast<size_t>(at)].clear();
    }
}

bool IsShortcutKeyChar(const std::string& key) {
    return key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])) != 0;
}

bool ShortcutComparedWith(int idA, size_t b) {
    // The scanning window's keys (ids up to 8) are also kept apart from the first key of the main window.
    return idA <= 8 ? b <= 8 : b >= 8;
}

int FindShortcutConflict(const std::vector<ShortcutEntry>& table, const std::vector<std::string>& keys,
                         const std::vector<int>& reserved) {
    auto isReserved = [&reserved](int id) {
        return std::find(reserved.begin(), reserved.end(), id) != reserved.end();
    };
    auto upper = [](const std::string& k) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
    };
    const size_t n = std::min(table.size(), keys.size());
    for (size_t p = 0; p < n; ++p) {
        if (keys[p].empty() || isReserved(table[p].id))
            continue;
        for (size_t q = 0; q < p; ++q) {
            if (keys[q].empty() || isReserved(table[q].id))
                continue;
            if (!ShortcutComparedWith(table[p].id, q) && !ShortcutComparedWith(table[q].id, p))
                continue;
            if (upper(keys[p]) == upper(keys[q]))
                return static_cast<int>(p);
        }
    }
    return -1;
}
