// The fonts Leafscan registers for itself from the program folder's "Fonts" folder, for as long as
// the holder lives; the UI's faces fall back to installed fonts when they are missing.
#pragma once

#include <string>

class CPrivateFonts {
public:
    CPrivateFonts() = default;
    ~CPrivateFonts();
    CPrivateFonts(const CPrivateFonts&) = delete;
    CPrivateFonts& operator=(const CPrivateFonts&) = delete;

    // True when the file was read and registered; needs the GUI application object.
    bool LoadRegular(const std::string& path);
    bool LoadBold(const std::string& path);
    bool HasRegular() const { return regular_ >= 0; }
    bool HasBold() const { return bold_ >= 0; }
    // The family names the registered files brought.
    std::string RegularFamily() const;
    std::string BoldFamily() const;
    // Qt's ids of the registered files, -1 for none.
    int RegularId() const { return regular_; }
    int BoldId() const { return bold_; }

private:
    static int Load(const std::string& path, int& slot);
    int regular_ = -1;
    int bold_ = -1;
};

// Start-up step: registers "Fonts/msyh.ttf" and "Fonts/msyhbd.ttf" of the program folder (with its
// trailing "/"); a file that is missing or no font gives one line on the standard output and in
// the log, and the start goes on.
void RegisterPrivateFonts(CPrivateFonts& fonts, const std::string& exeFolder);
