// The settings accessor over the INI engine, with the login token moved out of the settings file.
#include "core/ConctrlIni.h"

#include "common/TextUtil.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/DailyLog.h"
#include "core/PublicData.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/IniFile.h"
#include "platform/sys/RegularFile.h"

CConctrlIni g_ConfigIni;

namespace {

constexpr const char* kTokenFileName = "UserToken.dat";

// Cut after kMaxStringChars characters, counting UTF-8 sequences, never inside one.
std::string cutToReaderBuffer(std::string value) {
    size_t chars = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80) {
            if (chars == CConctrlIni::kMaxStringChars) {
                value.resize(i);
                break;
            }
            ++chars;
        }
    }
    return value;
}

} // namespace

int CConctrlIni::CopyConfigIni(const std::string& exeFolder, const std::string& userDataFolder,
                               const std::string& fileName) {
    fileName_ = fileName;
    exeFolder_ = exeFolder;
    path_ = userDataFolder.empty() ? std::string() : userDataFolder + fileName;
    if (path_.empty()) {
        g_Log.WriteError("%s ---line %d Copy File Error! error code is %d", "CConctrlIni::CopyConfigIni",
                         __LINE__, ENOENT);
        return -1;
    }
    SetAsideUnusableFile();
    auto r =
        leafscan::sys::iniReplaceWith(path_, CPublicData::ConfigTemplateFolder(exeFolder) + fileName, true);
    if (!r) {
        g_Log.WriteError("%s ---line %d Copy File Error! error code is %d", "CConctrlIni::CopyConfigIni",
                         __LINE__, r.error);
        return -1;
    }
    return 0;
}

void CConctrlIni::SetAsideUnusableFile() const {
    // A settings file that cannot be read as one (a FIFO, a link to a device, a folder, a file past the
    // bound) would leave the program without the settings it needs to start; it is kept under another
    // name and the template seeds a new one.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path_, ec);
    if (ec || !std::filesystem::exists(status))
        return;
    std::string text;
    leafscan::sys::FileError error = leafscan::sys::FileError::None;
    if (leafscan::sys::ReadRegularFile(path_, leafscan::sys::kMaxTextFileBytes, text, error) ||
        (error != leafscan::sys::FileError::NotRegular && error != leafscan::sys::FileError::TooLarge))
        return;
    for (int n = 1; n < 100; ++n) {
        const std::string aside = path_ + ".unusable" + (n == 1 ? std::string() : "." + std::to_string(n));
        if (leafscan::sys::RenameNoReplace(path_, aside)) {
            g_Log.WriteError(
                "[%s--%d]The settings file is unusable (%s); kept as %s, the template seeds a new one",
                "CConctrlIni::CopyConfigIni", __LINE__, leafscan::sys::FileErrorText(error), aside.c_str());
            return;
        }
        if (errno != EEXIST)
            break;
    }
    g_Log.WriteError("[%s--%d]The settings file is unusable (%s) and could not be set aside",
                     "CConctrlIni::CopyConfigIni", __LINE__, leafscan::sys::FileErrorText(error));
}

int CConctrlIni::ResetConfigFile() {
    std::string folder = exeFolder_.empty() ? CPublicData::GetExeFolder() : exeFolder_;
    auto r =
        leafscan::sys::iniReplaceWith(path_, CPublicData::ConfigTemplateFolder(folder) + fileName_, false);
    if (!r)
        g_Log.WriteError("%s ---line %d Copy File Error! error code is %d", "CConctrlIni::ResetConfigFile",
                         __LINE__, r.error);
    return 1;
}

int CConctrlIni::ReadInt(const std::string& section, const std::string& key, int defaultValue) const {
    if (IsSecretKey(section, key))
        return leafscan::sys::profileInt(ReadSecret(""), defaultValue);
    auto value = leafscan::sys::iniRead(path_, section, key);
    if (!value)
        return defaultValue;
    // Integer values are read through a short buffer; only the leading digits count anyway.
    return leafscan::sys::profileInt(*value, defaultValue);
}

std::string CConctrlIni::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const {
    if (IsSecretKey(section, key))
        return ReadSecret(defaultValue);
    auto value = leafscan::sys::iniRead(path_, section, key);
    return cutToReaderBuffer(value ? *value : defaultValue);
}

bool CConctrlIni::WriteInt(const std::string& section, const std::string& key, int value) {
    return WriteString(section, key, std::to_string(value));
}

bool CConctrlIni::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    if (path_.empty())
        return false;
    if (IsSecretKey(section, key))
        return WriteSecret(value);
    return static_cast<bool>(leafscan::sys::iniWrite(path_, section, key, value));
}

bool CConctrlIni::WriteStrings(const std::string& section,
                               const std::vector<std::pair<std::string, std::string>>& entries) {
    if (path_.empty())
        return false;
    for (const auto& [key, value] : entries)
        if (IsSecretKey(section, key))
            return false;
    return static_cast<bool>(leafscan::sys::iniWriteMany(path_, section, entries));
}

void CConctrlIni::Batch::WriteString(const std::string& section, const std::string& key,
                                     const std::string& value) {
    edits_.push_back({{section, key}, value});
}

void CConctrlIni::Batch::WriteInt(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

std::string CConctrlIni::Batch::ReadString(const CConctrlIni& ini, const std::string& section,
                                           const std::string& key, const std::string& defaultValue) const {
    // The last write of a key wins, as it will in the file.
    for (auto it = edits_.rbegin(); it != edits_.rend(); ++it)
        if (leafscan::text::EqualsIgnoringCase(it->first.first, section) &&
            leafscan::text::EqualsIgnoringCase(it->first.second, key))
            return cutToReaderBuffer(it->second);
    return ini.ReadString(section, key, defaultValue);
}

int CConctrlIni::Batch::ReadInt(const CConctrlIni& ini, const std::string& section, const std::string& key,
                                int defaultValue) const {
    for (auto it = edits_.rbegin(); it != edits_.rend(); ++it)
        if (leafscan::text::EqualsIgnoringCase(it->first.first, section) &&
            leafscan::text::EqualsIgnoringCase(it->first.second, key))
            return leafscan::sys::profileInt(it->second, defaultValue);
    return ini.ReadInt(section, key, defaultValue);
}

bool CConctrlIni::Commit(const Batch& batch) {
    if (path_.empty())
        return false;
    std::vector<leafscan::sys::IniEdit> edits;
    edits.reserve(batch.edits_.size());
    for (const auto& [name, value] : batch.edits_) {
        if (IsSecretKey(name.first, name.second))
            return false;
        edits.push_back({name.first, name.second, value, false});
    }
    return static_cast<bool>(leafscan::sys::iniApply(path_, edits));
}

bool CConctrlIni::DeleteKey(const std::string& section, const std::string& key) {
    if (path_.empty())
        return false;
    if (IsSecretKey(section, key))
        return DeleteSecret();
    return static_cast<bool>(leafscan::sys::iniDelete(path_, section, key));
}

bool CConctrlIni::IsSecretKey(const std::string& section, const std::string& key) const {
    return leafscan::text::EqualsIgnoringCase(section, "UserInfo") &&
           leafscan::text::EqualsIgnoringCase(key, "Token");
}

std::string CConctrlIni::SecretPath() const {
    if (path_.empty())
        return {};
    size_t slash = path_.rfind('/');
    return (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + kTokenFileName;
}

std::string CConctrlIni::ReadSecret(const std::string& defaultValue) const {
    std::string secret = SecretPath();
    if (secret.empty())
        return defaultValue;
    std::string text;
    leafscan::sys::FileError error = leafscan::sys::FileError::None;
    if (leafscan::sys::ReadRegularFile(secret, leafscan::sys::kMaxTextFileBytes, text, error)) {
        // A plain copy beside the protected one (an older version wrote it) goes.
        if (leafscan::sys::iniRead(path_, "UserInfo", "Token"))
            leafscan::sys::iniDelete(path_, "UserInfo", "Token");
        return text;
    }
    // An older settings file may still hold the token in the clear: move it out once.
    auto plain = leafscan::sys::iniRead(path_, "UserInfo", "Token");
    if (!plain)
        return defaultValue;
    if (const_cast<CConctrlIni*>(this)->WriteSecret(*plain))
        leafscan::sys::iniDelete(path_, "UserInfo", "Token");
    return *plain;
}

bool CConctrlIni::WriteSecret(const std::string& value) {
    std::string secret = SecretPath();
    if (secret.empty())
        return false;
    if (!leafscan::sys::writeFileAtomically(secret, value, 0600))
        return false;
    // A plain copy left by an older version must not outlive the new value.
    leafscan::sys::iniDelete(path_, "UserInfo", "Token");
    return true;
}

bool CConctrlIni::DeleteSecret() {
    std::string secret = SecretPath();
    if (secret.empty())
        return false;
    if (::unlink(secret.c_str()) != 0 && errno != ENOENT)
        return false;
    return static_cast<bool>(leafscan::sys::iniDelete(path_, "UserInfo", "Token"));
}
