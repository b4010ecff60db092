// What the start-up log says about the system: distribution, kernel and architecture, and the user's
// language and regional setting taken from the locale.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace leafscan::sys {

struct SystemDescription {
    std::string distribution; // PRETTY_NAME of os-release, else NAME and VERSION, else "Linux"
    std::string kernel;       // uname release, "Unknown" when not available
    std::string architecture; // uname machine, "Unknown" when not available
};

SystemDescription describeSystem();
// The distribution part from an explicit os-release file (tests and other roots).
std::string distributionFrom(const std::filesystem::path& osRelease);
// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-13-amd64, x86_64"
std::string formatSystemDescription(const SystemDescription& d);

// The locale names the user's messages and formats use (for example "de_DE.UTF-8"); empty when unset.
// Messages: LANGUAGE (first entry), LC_ALL, LC_MESSAGES, LANG. Formats: LC_ALL, LC_TIME, LANG.
std::string uiLocaleName();
std::string regionLocaleName();

// The English name of the language of a locale name ("de_DE.UTF-8" gives "German"); "English" for the
// C and POSIX locales, whose texts are English; "Unknown" for an empty or unknown name.
std::string languageEnglishName(std::string_view localeName);

} // namespace leafscan::sys
