// The one accessor of the user's settings file config.ini: every component reads and writes its keys
// here, by section, key and default; nothing caches the file.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CConctrlIni {
public:
    CConctrlIni();

    // Sets the file to user data folder + file name and, when no file is there, copies the template
    // program folder + file name there; a file there that cannot be read as settings (not a regular
    // file, or past the size bound) is first renamed to "<name>.unusable". 0, or -1 after an error
    // entry when the copy failed.
    int CopyConfigIni(const std::string& exeFolder, const std::string& userDataFolder,
                      const std::string& fileName);
    // Replaces the user's file by the template of the program folder. Always 1; a failed copy is logged.
    int ResetConfigFile();

    int ReadInt(const std::string& section, const std::string& key, int defaultValue) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    bool WriteInt(const std::string& section, const std::string& key, int value);
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Several keys of one section at once, in one rewrite of the file. The login token is not among them.
    bool WriteStrings(const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& entries);
    bool DeleteKey(const std::string& section, const std::string& key);

    // Keys gathered to be written together: Commit rewrites the file once with all of them, so the file
    // holds either every change or none. Reads of a key the batch holds answer its new value.
    class Batch {
    public:
        void WriteString(const std::string& section, const std::string& key, const std::string& value);
        void WriteInt(const std::string& section, const std::string& key, int value);
        // The value the batch will write, else the file's (as ReadString / ReadInt).
        std::string ReadString(const CConctrlIni& ini, const std::string& section, const std::string& key,
                               const std::string& defaultValue) const;
        int ReadInt(const CConctrlIni& ini, const std::string& section, const std::string& key,
                    int defaultValue) const;
        bool Empty() const { return edits_.empty(); }
        size_t Size() const { return edits_.size(); }

    private:
        friend class CConctrlIni;
        std::vector<std::pair<std::pair<std::string, std::string>, std::string>> edits_;
    };
    // Writes the batch in one rewrite; false (the file untouched) when it could not be written. The login
    // token cannot be part of a batch.
    bool Commit(const Batch& batch);

    // Full path of the user's file; empty before CopyConfigIni.
    const std::string& Path() const { return path_; }

    // A string value longer than this many characters is cut (the readers' buffer of 26,000).
    static constexpr size_t kMaxStringChars = 25999;

private:
    void SetAsideUnusableFile() const;
    // The login token is never in config.ini: it is kept in the desktop's secret store, and only when
    // no secret service runs in a private file (mode 0600) beside the settings file. When the store
    // runs but refuses it (a keyring left locked), the token lives in memory for this session only.
    bool IsSecretKey(const std::string& section, const std::string& key) const;
    std::string SecretPath() const;
    std::string ReadSecret(const std::string& defaultValue) const;
    bool WriteSecret(const std::string& value);
    bool DeleteSecret();
    std::string ReadSecretFile(const std::string& defaultValue) const;
    bool WriteSecretFile(const std::string& value);
    // Drops the copies an older version kept: the private file and the plain settings entry.
    void RemoveSecretCopies();

    std::string path_;
    std::string fileName_;
    std::string exeFolder_;
    struct SessionSecret;
    std::shared_ptr<SessionSecret> session_;
};

// The process-wide settings accessor.
extern CConctrlIni g_ConfigIni;
