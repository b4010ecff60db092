// ELF dynamic sections read by hand, bounded by the file: no loader is asked, so a damaged or hostile
// file is only read, never mapped or run.
#include "platform/sys/ModuleImports.h"

#include "platform/sys/RegularFile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

namespace leafscan::sys {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxFileSize = 1ull << 30;
constexpr std::uint64_t kMaxDynamicEntries = 4096;
constexpr int kMaxModules = 256;

constexpr std::uint32_t kPtLoad = 1, kPtDynamic = 2;
constexpr std::uint64_t kDtNull = 0, kDtNeeded = 1, kDtStrtab = 5, kDtStrsz = 10;

class Reader {
public:
    Reader(const std::vector<unsigned char>& bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}
    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::uint64_t read(std::uint64_t offset, int width) const {
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            const std::uint64_t b = bytes_[offset + static_cast<std::uint64_t>(big_ ? i : width - 1 - i)];
            v = v << 8 | b;
        }
        return v;
    }
    std::size_t size() const { return bytes_.size(); }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    const std::vector<unsigned char>& bytes_;
    bool big_;
};

struct Segment {
    std::uint64_t offset, address, size;
};

bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr)
        *why = text;
    return false;
}

std::string Trim(std::string s) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), space));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), space).base(), s.end());
    return s;
}

// Where the dynamic loader looks, after the module's own folder.
std::vector<fs::path> LoaderFolders() {
    std::vector<fs::path> folders;
    if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
        const std::string dirs = env;
        for (std::size_t start = 0; start <= dirs.size();) {
            const std::size_t end = std::min(dirs.find(':', start), dirs.size());
            if (const std::string d = dirs.substr(start, end - start); !d.empty() && d[0] == '/')
                folders.emplace_back(d);
            start = end + 1;
        }
    }
    // /etc/ld.so.conf and the files its "include" lines name (one folder of files, as Debian has it).
    std::vector<fs::path> confs{"/etc/ld.so.conf"};
    for (std::size_t i = 0; i < confs.size() && i < 64; ++i) {
        std::ifstream in(confs[i]);
        for (std::string line; std::getline(in, line);) {
            line = Trim(line.substr(0, line.find('#')));
            if (line.rfind("include", 0) == 0) {
                const fs::path pattern = Trim(line.substr(7));
                const std::string ext = pattern.filename().string();
                std::error_code ec;
                if (ext.size() >= 1 && ext[0] == '*')
                    for (const auto& e : fs::directory_iterator(pattern.parent_path(), ec))
                        if (e.path().string().ends_with(ext.substr(1)))
                            confs.push_back(e.path());
            } else if (!line.empty() && line[0] == '/') {
                folders.emplace_back(line);
            }
        }
    }
    for (const char* d : {"/lib", "/usr/lib", "/lib64", "/usr/lib64"})
        folders.emplace_back(d);
    return folders;
}

} // namespace

bool ReadPeImportNames(const fs::path& path, std::vector<std::string>& names, std::string* why) {
    names.clear();
    std::vector<unsigned char> bytes;
    FileError error = FileError::None;
    if (!ReadRegularFile(path, kMaxFileSize, bytes, error))
        return Fail(why, FileErrorText(error));
    if (bytes.empty())
        return Fail(why, "empty file");
    if (bytes.size() < 16 || bytes[0] != 0x7f || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
        return Fail(why, "not an ELF file");
    const bool wide = bytes[4] == 2;
    if ((bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2))
        return Fail(why, "unknown ELF class or byte order");
    const Reader r(bytes, bytes[5] == 2);
    const int word = wide ? 8 : 4;
    const std::uint64_t headerSize = wide ? 64 : 52;
    if (!r.fits(0, headerSize))
        return Fail(why, "ELF header cut short");
    const std::uint64_t phoff = r.read(wide ? 32 : 28, word);
    const std::uint64_t phentsize = r.read(wide ? 54 : 42, 2), phnum = r.read(wide ? 56 : 44, 2);
    const std::uint64_t minEntry = wide ? 56 : 32;
    if (phnum == 0)
        return true; // no program headers: nothing is loaded, nothing is needed
    if (phentsize < minEntry || !r.fits(phoff, phentsize * phnum))
        return Fail(why, "program headers outside the file");
    std::vector<Segment> loads;
    std::optional<Segment> dynamic;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + i * phentsize;
        const std::uint32_t type = static_cast<std::uint32_t>(r.read(at, 4));
        // 64-bit: type, flags, offset, vaddr, paddr, filesz; 32-bit: type, offset, vaddr, paddr, filesz.
        const Segment s = wide ? Segment{r.read(at + 8, 8), r.read(at + 16, 8), r.read(at + 32, 8)}
                               : Segment{r.read(at + 4, 4), r.read(at + 8, 4), r.read(at + 16, 4)};
        if (type == kPtLoad)
            loads.push_back(s);
        else if (type == kPtDynamic && !dynamic)
            dynamic = s;
    }
    if (!dynamic)
        return true; // a static program
    if (!r.fits(dynamic->offset, dynamic->size))
        return Fail(why, "dynamic section outside the file");
    std::vector<std::uint64_t> needed;
    std::uint64_t strtab = 0, strsz = 0;
    const std::uint64_t entry = 2 * static_cast<std::uint64_t>(word);
    for (std::uint64_t i = 0; i < kMaxDynamicEntries && (i + 1) * entry <= dynamic->size; ++i) {
        const std::uint64_t at = dynamic->offset + i * entry;
        const std::uint64_t tag = r.read(at, word), value = r.read(at + word, word);
        if (tag == kDtNull)
            break;
        if (tag == kDtNeeded)
            needed.push_back(value);
        else if (tag == kDtStrtab)
            strtab = value;
        else if (tag == kDtStrsz)
            strsz = value;
    }
    if (needed.empty())
        return true;
    // The name table's address, placed in the file through the loaded segment that holds it.
    std::optional<std::uint64_t> table;
    for (const Segment& s : loads)
        if (strtab >= s.address && strtab - s.address < s.size) {
            table = s.offset + (strtab - s.address);
            break;
        }
    if (!table || !r.fits(*table, 0))
        return true;
    const std::uint64_t tableEnd = strsz > 0 && r.fits(*table, strsz) ? *table + strsz : r.size();
    for (const std::uint64_t offset : needed) {
        if (offset >= tableEnd - *table)
            continue;
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(*table + offset);
        const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(tableEnd);
        const auto nul = std::find(begin, end, 0);
        if (nul == end)
            continue; // a name that does not end inside the table is not one
        if (std::string name = Trim(std::string(begin, nul)); !name.empty())
            names.push_back(std::move(name));
    }
    return true;
}

std::vector<std::string> DiagnoseFreDependencies(const fs::path& module) {
    std::vector<std::string> missing;
    std::set<std::string> visited, reported;
    std::deque<fs::path> queue{module};
    std::error_code ec;
    const fs::path folder = fs::absolute(module, ec).parent_path();
    const std::vector<fs::path> loader = LoaderFolders();
    int examined = 0;
    while (!queue.empty() && examined < kMaxModules) {
        const fs::path current = queue.front();
        queue.pop_front();
        const std::string key = fs::weakly_canonical(current, ec).string();
        if (!visited.insert(key).second)
            continue;
        ++examined;
        std::vector<std::string> names;
        if (!ReadPeImportNames(current, names))
            continue;
        for (const std::string& name : names) {
            // A need with a slash is a path of its own; a bare name is looked for where the loader looks.
            if (name.find('/') != std::string::npos) {
                if (!fs::exists(name, ec) && reported.insert(name).second)
                    missing.push_back(name);
                continue;
            }
            if (fs::exists(folder / name, ec)) {
                queue.push_back(folder / name);
                continue;
            }
            const bool found = std::any_of(loader.begin(), loader.end(),
                                           [&](const fs::path& d) { return fs::exists(d / name, ec); });
            if (!found && reported.insert(name).second)
                missing.push_back(name);
        }
    }
    return missing;
}

} // namespace leafscan::sys
