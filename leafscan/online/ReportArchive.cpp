// The report archive over libzip, which writes the archive under a temporary name beside it and renames
// it at close.
#include "online/ReportArchive.h"

#include "core/DailyLog.h"
#include "platform/sys/AtomicFile.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Pictures and archives do not get smaller: storing them saves the time of trying.
bool IsCompressed(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".zip" || ext == ".gz" ||
           ext == ".tif" || ext == ".tiff" || ext == ".mp4";
}

// A large file whose samples do not shrink (a dump full of random memory, say) is stored: deflating it
// costs the waiting user about 25 ms per megabyte and saves nothing on the upload.
constexpr std::uintmax_t kSampledFileBytes = 1u << 20;
constexpr std::size_t kSampleBytes = 64u << 10;

bool DoesNotShrink(const fs::path& file, std::uintmax_t size) {
    if (size < kSampledFileBytes)
        return false;
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> sample(kSampleBytes);
    std::vector<unsigned char> packed(compressBound(kSampleBytes));
    std::uintmax_t raw = 0, deflated = 0;
    for (int part = 0; part < 4; ++part) {
        in.seekg(static_cast<std::streamoff>(size / 4 * static_cast<std::uintmax_t>(part)));
        in.read(reinterpret_cast<char*>(sample.data()), static_cast<std::streamsize>(sample.size()));
        const auto got = static_cast<uLong>(in.gcount());
        if (got == 0)
            return false;
        uLongf length = static_cast<uLongf>(packed.size());
        if (compress2(packed.data(), &length, sample.data(), got, 1) != Z_OK)
            return false;
        raw += got;
        deflated += length;
    }
    return deflated * 100 >= raw * 95;
}

class ArchiveWriter {
public:
    explicit ArchiveWriter(zip_t* zip) : zip_(zip) {}

    void AddItem(const fs::path& item) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(item, ec);
        if (ec || fs::is_symlink(status))
            return;
        std::string name = item.filename().string();
        if (name.empty())
            name = item.parent_path().filename().string(); // "folder/" names the folder
        if (name.empty())
            return;
        if (fs::is_directory(status)) {
            const std::string entry = UniqueName(name, true);
            if (AddFolder(entry))
                AddFolderContent(item, entry);
        } else if (fs::is_regular_file(status)) {
            AddFile(item, UniqueName(name, false));
        }
    }

    [[nodiscard]] int Entries() const { return entries_; }
    [[nodiscard]] bool Failed() const { return failed_; }

private:
    std::string UniqueName(const std::string& name, bool folder) {
        std::string candidate = name;
        const fs::path p(name);
        const std::string stem = folder ? name : p.stem().string();
        const std::string ext = folder ? std::string() : p.extension().string();
        for (int n = 2; used_.count(candidate + (folder ? "/" : "")) != 0; ++n) {
            candidate = stem;
            candidate += "_" + std::to_string(n);
            candidate += ext;
        }
        used_.insert(candidate + (folder ? "/" : ""));
        return candidate;
    }

    bool AddFolder(const std::string& entry) {
        if (zip_dir_add(zip_, entry.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
            failed_ = true;
            return false;
        }
        ++entries_;
        return true;
    }

    void AddFolderContent(const fs::path& folder, const std::string& prefix) {
        std::vector<fs::directory_entry> children;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(*it);
        std::sort(children.begin(), children.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const auto& child : children) {
            std::error_code fileEc;
            const fs::file_status status = child.symlink_status(fileEc);
            if (fileEc || fs::is_symlink(status))
                continue;
            const std::string entry = prefix + "/" + child.path().filename().string();
            if (fs::is_directory(status)) {
                if (AddFolder(entry))
                    AddFolderContent(child.path(), entry);
            } else if (fs::is_regular_file(status)) {
                AddFile(child.path(), entry);
            }
        }
    }

    void AddFile(const fs::path& file, const std::string& entry) {
        // libzip reads the file at close, where one unreadable file would fail the whole archive.
        if (!std::ifstream(file, std::ios::binary))
            return;
        zip_source_t* source = zip_source_file(zip_, file.c_str(), 0, -1);
        if (source == nullptr) {
            failed_ = true;
            return;
        }
        const zip_int64_t index = zip_file_add(zip_, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            failed_ = true;
            return;
        }
        std::error_code sizeEc;
        const std::uintmax_t size = fs::file_size(file, sizeEc);
        if (IsCompressed(file) || (!sizeEc && DoesNotShrink(file, size)))
            zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        else if (!sizeEc && size >= kSampledFileBytes)
            // A large file that shrinks (a dump of mostly empty pages) is deflated at the fastest
            // level: about half the time of the default level for an archive a few per cent larger.
            zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        ++entries_;
    }

    zip_t* zip_;
    std::set<std::string> used_;
    int entries_ = 0;
    bool failed_ = false;
};

} // namespace

bool ZipFilesToArchive(const fs::path& archive, const std::vector<fs::path>& items) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!zip) {
        g_Log.WriteError("[%s--%d]The report archive cannot be created, libzip error %d", __func__, __LINE__,
                         error);
        return false;
    }
    ArchiveWriter writer(zip.get());
    for (const fs::path& item : items)
        if (!item.empty())
            writer.AddItem(item);
    if (writer.Failed()) {
        g_Log.WriteError("[%s--%d]The report archive could not take every item: %s", __func__, __LINE__,
                         zip_strerror(zip.get()));
        return false;
    }
    if (writer.Entries() == 0) {
        // libzip writes no file for an archive without entries: the end record alone is an empty ZIP.
        static const unsigned char kEmpty[22] = {0x50, 0x4B, 0x05, 0x06};
        return leafscan::sys::WriteFileAtomically(archive, kEmpty, sizeof kEmpty);
    }
    if (zip_close(zip.get()) != 0) {
        g_Log.WriteError("[%s--%d]The report archive could not be written: %s", __func__, __LINE__,
                         zip_strerror(zip.get()));
        return false;
    }
    (void)zip.release(); // closed: nothing left to discard
    return true;
}
