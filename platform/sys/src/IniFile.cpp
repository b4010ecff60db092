// The INI engine: parsing, editing and locked whole-file replacement of settings files.
#include "platform/sys/IniFile.h"

#include "common/TextUtil.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace leafscan::sys {
namespace {

std::string_view trim(std::string_view s) {
    // The result is a view into the input, so it must not outlive the string it came from.
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string cleanValue(std::string_view raw) {
    // Blanks outside the quotes go, those inside stay: an outer-blank value such as " 'a b ' "
    // gives "a b " with its last blank. A single quote character alone is kept, because a pair
    // needs two.
    std::string_view v = trim(raw);
    // Profile files drop one pair of matching quotes around a value.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Keys and sections must stay on one line and a key name may not hold the separator.
std::string oneLine(std::string_view s) {
    // A line break left in a value would be read back as a separate line. Each one becomes a
    // blank, so "a\r\nb" gives "a", two blanks and "b".
    std::string out(s);
    std::replace(out.begin(), out.end(), '\n', ' ');
    std::replace(out.begin(), out.end(), '\r', ' ');
    return out;
}

// Serialises writers of this process; the file lock does the same between processes.
std::mutex& processLock() {
    // The mutex is not recursive, so an edit passed to editFile must not call iniWrite or another
    // function that takes this lock.
    static std::mutex m;
    return m;
}

// Holds an exclusive lock for its lifetime. It locks a sibling, ".settings.ini.lock" for
// "settings.ini", because each write renames a new file over the settings file, and a lock on the
// old one would not stop a process that opens the new one. The lock file is left in place
// afterwards.
class FileLock {
public:
    explicit FileLock(const fs::path& target) {
        // Appending piece by piece: "." + name trips a false -Wrestrict of GCC 12.
        std::string lockName = ".";
        lockName += target.filename().string();
        lockName += ".lock";
        fs::path lockPath = target.parent_path() / lockName;
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        // Waits until the other holder is done; a signal can interrupt the wait, which then starts
        // again.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_); // closing drops the lock
    }
    // A copy would close the same descriptor twice and drop the lock early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    [[nodiscard]] bool ok() const { return fd_ >= 0; }
    [[nodiscard]] int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Settings files are read whole, bounded and without blocking: a settings file that is a FIFO, a link
// to a device or far too large reads as unreadable instead of hanging the start or taking all memory.
std::optional<std::string> readWhole(const fs::path& file, int* error) {
    std::string text;
    FileError failure = FileError::None;
    if (!ReadRegularFile(file, kMaxTextFileBytes, text, failure)) {
        if (error) {
            switch (failure) {
            case FileError::NotRegular:
                *error = EINVAL;
                break;
            case FileError::TooLarge:
                *error = EFBIG;
                break;
            case FileError::NoMemory:
                *error = ENOMEM;
                break;
            default:
                *error = errno != 0 ? errno : EIO;
                break;
            }
        }
        return std::nullopt;
    }
    return text;
}

// The shared read, edit and replace cycle. Both locks are held from before the read until after
// the rename, so two writers cannot each start from the same old text and lose one change. When
// edit returns false nothing is written and the call still succeeds.
template <typename Edit> IniResult editFile(const fs::path& file, Edit edit) {
    if (file.empty())
        return {false, ENOENT};
    std::lock_guard guard(processLock());
    FileLock lock(file);
    if (!lock.ok())
        return {false, lock.error()};
    std::error_code ec;
    bool exists = fs::exists(file, ec);
    std::string text;
    unsigned mode = 0600;
    if (exists) {
        int err = 0;
        auto content = readWhole(file, &err);
        // A file that exists but cannot be read stops the edit; going on with empty text would
        // replace all its settings.
        if (!content)
            return {false, err};
        text = std::move(*content);
        struct stat st {};
        // The rename puts a new file in place, so the old permissions have to be carried over by
        // hand.
        if (::stat(file.c_str(), &st) == 0)
            mode = st.st_mode & 07777;
    }
    IniDocument doc = IniDocument::parse(text);
    if (!edit(doc, exists))
        return {true, 0};
    return writeFileAtomically(file, doc.serialize(), mode);
}

} // namespace

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    // Files saved by some editors start with a UTF-8 byte-order mark; it is not part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
        // A newline at the very end starts no extra line, so "a=1\n" gives one entry, the same as
        // "a=1".
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        Line line;
        std::string_view t = trim(raw);
        if (!t.empty() && t.front() == '[') {
            // Text after the bracket is not part of the name: "[Scan] x" gives "Scan". Without a
            // closing bracket the rest of the line is the name, so "[Scan" gives the same.
            size_t close = t.find(']');
            line.kind = Line::Kind::Section;
            line.text = std::string(raw);
            line.name =
                std::string(trim(t.substr(1, close == std::string_view::npos ? t.size() - 1 : close - 1)));
        } else if (!t.empty() && t.front() != ';' && t.front() != '#' &&
                   t.find('=') != std::string_view::npos) {
            // The first separator counts, so "url=a=b" has the key "url" and the value "a=b". The
            // value stays raw here; get does the trimming and unquoting.
            size_t eq = t.find('=');
            line.kind = Line::Kind::Key;
            line.name = std::string(trim(t.substr(0, eq)));
            line.value = std::string(t.substr(eq + 1));
            line.text = std::string(raw);
        } else {
            line.text = std::string(raw);
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

size_t IniDocument::findSection(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Line::Kind::Section &&
            leafscan::text::EqualsIgnoringCase(lines_[i].name, trim(section)))
            return i;
    return std::string::npos;
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
    size_t s = findSection(section);
    if (s == std::string::npos)
        return std::nullopt;
    for (size_t i = s + 1; i < lines_.size() && lines_[i].kind != Line::Kind::Section; ++i)
        if (lines_[i].kind == Line::Kind::Key &&
            leafscan::text::EqualsIgnoringCase(lines_[i].name, trim(key)))
            return cleanValue(lines_[i].value);
    return std::nullopt;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    // A '=' in the key or a ']' in the section would end the name too early when the file is read
    // back, so both become blanks: the key "a=b" is stored as "a b".
    std::string cleanKey = oneLine(trim(key));
    std::replace(cleanKey.begin(), cleanKey.end(), '=', ' ');
    std::string cleanSection = oneLine(trim(section));
    std::replace(cleanSection.begin(), cleanSection.end(), ']', ' ');
    std::string cleanText = oneLine(value);
    size_t s = findSection(cleanSection);
    if (s == std::string::npos) {
        // Puts a blank line before the new section unless the document is empty or already ends in
        // a blank text.
        if (!lines_.empty() && !trim(lines_.back().text).empty())
            lines_.push_back(Line{});
        lines_.push_back(Line{Line::Kind::Section, "[" + cleanSection + "]", cleanSection, {}});
        lines_.push_back(Line{Line::Kind::Key, {}, cleanKey, cleanText});
        return;
    }
    // Starting right after the header covers a section without lines. With the header at 0, "a=1"
    // at 1, a blank line at 2 and the next header at 3, a new key goes in at 2. Keys count even
    // with empty text, because that is how set leaves them.
    size_t insertAt = s + 1;
    for (size_t i = s + 1; i < lines_.size() && lines_[i].kind != Line::Kind::Section; ++i) {
        if (lines_[i].kind == Line::Kind::Key) {
            if (leafscan::text::EqualsIgnoringCase(lines_[i].name, cleanKey)) {
                lines_[i].value = cleanText;
                // The empty text tells serialize to build the line from name and value; otherwise
                // the old line would be written again.
                lines_[i].text.clear();
                return;
            }
        }
        // New keys go after the section's last non-blank line, before blank separators.
        if (!trim(lines_[i].text).empty() || lines_[i].kind == Line::Kind::Key)
            insertAt = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  Line{Line::Kind::Key, {}, cleanKey, cleanText});
}

bool IniDocument::remove(std::string_view section, std::string_view key) {
    size_t s = findSection(section);
    if (s == std::string::npos)
        return false;
    bool removed = false;
    for (size_t i = s + 1; i < lines_.size() && lines_[i].kind != Line::Kind::Section;) {
        if (lines_[i].kind == Line::Kind::Key &&
            leafscan::text::EqualsIgnoringCase(lines_[i].name, trim(key))) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        } else {
            ++i;
        }
    }
    return removed;
}

std::string IniDocument::serialize() const {
    std::string out;
    for (const Line& line : lines_) {
        // Keys that set has changed or added have no text and are built here; other lines go out
        // as they were read, spacing and quotes included.
        if (line.kind == Line::Kind::Key && line.text.empty())
            out += line.name + "=" + line.value;
        else
            out += line.text;
        out += '\n';
    }
    return out;
}

int profileInt(std::string_view value, int defaultValue) {
    std::string_view v = trim(value);
    if (v.empty())
        return defaultValue;
    size_t i = 0;
    bool negative = false;
    // One sign at most is taken: "-12 px" gives -12, while "+-5" stops at the second sign and
    // gives 0.
    if (v[i] == '+' || v[i] == '-') {
        negative = v[i] == '-';
        ++i;
    }
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        // n is at most 0xFFFFFFFF before each step, so ten times that plus a digit fits a long
        // long. "4294967297" passes the limit by its last digit and is cut down to 1.
        n = n * 10 + (v[i] - '0');
        if (n > 0xFFFFFFFFLL) // like a 32-bit parse: the value wraps, it never overflows
            n &= 0xFFFFFFFFLL;
    }
    // Negating the unsigned value is defined for every input; "-2147483648" comes out right, where
    // negating an int could overflow.
    auto u = static_cast<unsigned int>(n);
    if (negative)
        u = 0u - u;
    return static_cast<int>(u);
}

std::optional<std::string> iniRead(const fs::path& file, std::string_view section, std::string_view key) {
    if (file.empty())
        return std::nullopt;
    // Reading needs no lock, because writers rename a complete file into place and an open file
    // keeps its old content.
    auto text = readWhole(file, nullptr);
    if (!text)
        return std::nullopt;
    return IniDocument::parse(*text).get(section, key);
}

IniResult iniWrite(const fs::path& file, std::string_view section, std::string_view key,
                   std::string_view value) {
    // Returning true rewrites the file even when the value is the same as before.
    return editFile(file, [&](IniDocument& doc, bool) {
        doc.set(section, key, value);
        return true;
    });
}

IniResult iniWriteMany(const fs::path& file, std::string_view section,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
    return editFile(file, [&](IniDocument& doc, bool) {
        // If a key appears twice in the entries, the later value replaces the earlier one.
        for (const auto& [key, value] : entries)
            doc.set(section, key, value);
        return true;
    });
}

IniResult iniApply(const fs::path& file, const std::vector<IniEdit>& edits) {
    return editFile(file, [&](IniDocument& doc, bool) {
        for (const IniEdit& e : edits) {
            if (e.remove)
                doc.remove(e.section, e.key);
            else
                doc.set(e.section, e.key, e.value);
        }
        return true;
    });
}

IniResult iniDelete(const fs::path& file, std::string_view section, std::string_view key) {
    std::error_code ec;
    // Checked before editFile so that deleting from a missing file does not create a lock file.
    // The edit looks at exists again, since the file may vanish before the lock is held.
    if (file.empty() || !fs::exists(file, ec))
        return {true, 0};
    return editFile(file, [&](IniDocument& doc, bool exists) { return exists && doc.remove(section, key); });
}

IniResult iniReplaceWith(const fs::path& file, const fs::path& source, bool onlyWhenMissing) {
    if (file.empty() || source.empty())
        return {false, ENOENT};
    std::lock_guard guard(processLock());
    FileLock lock(file);
    if (!lock.ok())
        return {false, lock.error()};
    std::error_code ec;
    // Tested under the lock, so a file that another writer has just created is not replaced.
    if (onlyWhenMissing && fs::exists(file, ec))
        return {true, 0};
    int err = 0;
    // The source is read whole before the target is touched, so a failed read leaves the target as
    // it was. Only the target is locked, not the source.
    auto content = readWhole(source, &err);
    if (!content)
        return {false, err != 0 ? err : ENOENT};
    // The copy gets mode 0600 whatever the modes of the source and the old target were.
    return writeFileAtomically(file, *content, 0600);
}

IniResult writeFileAtomically(const fs::path& file, std::string_view bytes, unsigned mode) {
    if (WriteFileAtomically(file, bytes.data(), bytes.size(), static_cast<mode_t>(mode)))
        return {true, 0};
    // errno is read straight after the failed call, before anything else can change it.
    return {false, errno};
}

} // namespace leafscan::sys
