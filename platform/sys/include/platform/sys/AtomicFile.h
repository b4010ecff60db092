// Safe file replacement: a file written under a unique temporary name in its target's folder and
// renamed over the target only when complete, so a crash or a failed write never leaves a broken or
// half-written file; and renames and moves that never replace a file that is already there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace leafscan::sys {

class AtomicFile {
public:
    // The new file gets mode, or else the mode of the file it replaces, or else 0666 less the umask.
    explicit AtomicFile(const std::filesystem::path& target, std::optional<mode_t> mode = std::nullopt);
    // For writers that take a path (an image encoder, the EXIF writer): the temporary file is hidden,
    // named ".<title>.~lsXXXXXX<extension>" so that the writer still sees the target's extension, and is
    // left closed and empty. The writer writes TemporaryPath(); Commit syncs it and renames it over the
    // target; without a commit the destructor removes it.
    struct ForPathWriter {};
    AtomicFile(const std::filesystem::path& target, ForPathWriter, std::optional<mode_t> mode = std::nullopt);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // A path writer's file is "open" once its temporary name exists.
    bool IsOpen() const { return stream_ != nullptr || (pathWriter_ && !temporary_.empty() && !committed_); }
    std::FILE* Stream() const { return stream_; }
    const std::filesystem::path& TemporaryPath() const { return temporary_; }

    // Writes bytes at the end of the file straight to the system (past the stream's buffer) and, for a
    // file that will be synced, has the system start putting them on the disk at once: the sync of a
    // file written piece by piece while it is being made then waits for little more than its last
    // piece. False, with errno set, when not every byte was written; the file then never commits.
    bool WriteNow(const void* data, std::size_t size);
    // Flushes, syncs and closes the temporary file without renaming it: the slow part of a commit, which
    // may run on another thread than the rest (never at the same time as another call on this file).
    // A later commit only renames; its result is this one's when this one failed.
    bool Settle();
    // Flushes, syncs and renames over the target. False (and the target untouched) when any step fails.
    bool Commit();
    // For a file the program can make again (a thumbnail, a cache): the commit still renames the whole
    // file into place but does not wait for the disk first, and removes the file it replaces just
    // before (so that for a moment there may be none).
    void SkipSync() { sync_ = false; }
    // For a file written again and again under one name (a page file): the commit holds the file it
    // replaces open across the rename and leaves its closing to CloseInBackground. The last close of a
    // file without a name is what frees its blocks, a wait for the file system of about 4 ms on ext4
    // whatever the file's size, which a rename over the file would otherwise spend before it returns.
    // The folder is the same either way: the new file under the name and nothing else.
    void FreeReplacedInBackground() { freeReplaced_ = true; }
    // The same, but never replaces a file: while the target's name is taken, alternative(1),
    // alternative(2), ... are tried in turn (an empty path gives up). Target() then names the file.
    bool CommitNoReplace(const std::function<std::filesystem::path(int)>& alternative);
    const std::filesystem::path& Target() const { return target_; }

private:
    bool FlushAndClose();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
    bool settled_ = false;
    bool settledOk_ = false;
    bool sync_ = true;
    bool pathWriter_ = false;
    bool freeReplaced_ = false;
    bool writeFailed_ = false;
};

// The temporary files written beside their targets, hidden and marked as this program's:
// ".<name>.~lsXXXXXX" or, for path writers that need the extension, ".<stem>.~lsXXXXXX<extension>".
// The name or stem is cut (at a character boundary) so that the temporary name always fits the file
// system's 255 bytes, also for a target whose own name is 245 to 255 bytes long.
inline constexpr char kTemporaryMarker[] = ".~ls";
// Makes such a file (mode 0600, empty) with mkstemp; the descriptor, or -1 with errno set.
int MakeTemporaryBeside(const std::filesystem::path& target, bool keepExtension, std::filesystem::path& made);
// True when a file name has the form of such a temporary.
bool IsTemporaryName(const std::string& name);
// What a writer killed half way leaves behind: removes from folder (not below it) the regular files
// that have a temporary's name and were not modified for minAge, which no write of the program spends
// between two writes to its file. The count removed.
inline constexpr std::chrono::minutes kStaleTemporaryAge{10};
int RemoveStaleTemporaries(const std::filesystem::path& folder,
                           std::chrono::seconds minAge = kStaleTemporaryAge);

// Closes a descriptor on a thread of its own (the last one of a removed file, whose closing frees it).
void CloseInBackground(int fd);
// Waits until every descriptor handed to CloseInBackground by this process so far is closed.
void WaitForBackgroundCloses();

// Writes bytes to path through an AtomicFile; on false errno tells why and the old file is untouched.
bool WriteFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                         std::optional<mode_t> mode = std::nullopt);
// The same for a file written again under the same name (page files): the file it replaces is freed in
// the background (AtomicFile::FreeReplacedInBackground).
bool RewriteFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size);
// The same for a file the program can make again: whole under its name or not there, but not synced.
bool WriteCacheFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size);

// Renames without replacing an existing file (false, errno set, when to exists).
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies a file to an exact path through a temporary name beside it, never replacing a file: a failed
// copy leaves nothing under the target's name (errno tells why).
bool CopyFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves a file to an exact path, also across file systems, never replacing a file; a failed move
// leaves the source where it was.
bool MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace leafscan::sys
