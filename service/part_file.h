#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace service {

/// A file being written under a temporary name in its final folder. Commit renames it over the
/// target in one step, so a reader never sees half a file and a failed download never touches a
/// file that already has the target's name. Destroyed without a commit, it removes itself.
class PartFile {
public:
    PartFile() = default;
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;

    /// Creates a new, empty temporary file in folder for the target file name. False when the
    /// folder cannot be written.
    bool Open(const std::filesystem::path& folder, const std::string& fileName);

    /// Appends bytes; false once any write has failed (a full disk, a file size limit).
    bool Write(const void* data, std::size_t size);

    /// Flushes the data and renames the file over the target. False (and the temporary file
    /// removed) when anything failed.
    bool Commit();

    /// Removes the temporary file, if any, and forgets it.
    void Discard();

    bool IsOpen() const { return fd_ >= 0; }
    const std::filesystem::path& TemporaryPath() const { return tempPath_; }

private:
    int fd_ = -1;
    bool failed_ = false;
    // Bytes written so far, and how many of them have been handed to the disk ahead of the
    // commit's flush.
    std::uint64_t written_ = 0;
    std::uint64_t flushedUpTo_ = 0;
    std::filesystem::path tempPath_;
    std::filesystem::path targetPath_;
};

} // namespace service
