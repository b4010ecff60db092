// Section-and-key settings files: case-insensitive names, values read the way profile files read them,
// and every write done as a whole new file renamed over the old one under a process and a file lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafscan::sys {

// One parsed file. Lines that are not sections or keys (comments, blanks) are kept as they were.
class IniDocument {
public:
    static IniDocument parse(std::string_view text);

    // The value of the first matching key of the first matching section, trimmed and unquoted.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // Replaces the value in place (the stored key keeps its spelling) or appends the key to its
    // section, appending the section when it is missing.
    void set(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of the key in the first matching section; true when one was there.
    bool remove(std::string_view section, std::string_view key);
    std::string serialize() const;

private:
    struct Line {
        enum class Kind { Other, Section, Key } kind = Kind::Other;
        std::string text;  // the whole line for Other and Section
        std::string name;  // section or key name
        std::string value; // raw value text of a key
    };
    std::vector<Line> lines_;

    // Index of the section header line, or npos.
    size_t findSection(std::string_view section) const;
};

// How a profile file turns a value into an integer: optional blanks and sign, then the leading decimal
// digits; no digits gives 0, an empty value the default.
int profileInt(std::string_view value, int defaultValue);

// Outcome of a file operation; error is the errno of the step that failed.
struct IniResult {
    bool ok = false;
    int error = 0;
    explicit operator bool() const { return ok; }
};

// Reads one key; nullopt when the file or the key is missing.
std::optional<std::string> iniRead(const std::filesystem::path& file, std::string_view section,
                                   std::string_view key);
// Writes one key, creating the file (mode 0600) when it is missing.
IniResult iniWrite(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   std::string_view value);
// Writes several keys of one section in one rewrite of the file (a settings page saved at once).
IniResult iniWriteMany(const std::filesystem::path& file, std::string_view section,
                       const std::vector<std::pair<std::string, std::string>>& entries);
// Removes one key; succeeds also when the key or the file was not there.
IniResult iniDelete(const std::filesystem::path& file, std::string_view section, std::string_view key);
// Replaces the file by a copy of another one, under the same locks as the writes.
IniResult iniReplaceWith(const std::filesystem::path& file, const std::filesystem::path& source,
                         bool onlyWhenMissing);

// Writes bytes to a temporary file in the target's folder, flushes it to disk and renames it over the
// target, so a reader sees either the old file or the whole new one.
IniResult writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

} // namespace leafscan::sys
