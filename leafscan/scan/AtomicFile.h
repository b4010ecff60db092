// A file written under a unique temporary name in its target's folder and renamed over the target
// only when complete, so a crash or a failed write never leaves a broken or half-written file.
#pragma once

#include <cstdio>
#include <filesystem>

class AtomicFile {
public:
    explicit AtomicFile(const std::filesystem::path& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool IsOpen() const { return stream_ != nullptr; }
    std::FILE* Stream() const { return stream_; }
    const std::filesystem::path& TemporaryPath() const { return temporary_; }

    // Flushes, syncs and renames over the target. False (and the target untouched) when any step fails.
    bool Commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
};

// Writes bytes to path through an AtomicFile.
bool WriteFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size);
