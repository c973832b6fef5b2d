// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace library {

/// How part files come into being in a folder.
enum class PartFileKind {
    /// Created without a name (O_TMPFILE) and named only when complete: a crash or a kill leaves
    /// nothing behind.
    Unnamed,
    /// Created under a hidden temporary name, for file systems without unnamed files.
    Named,
};

/// Why a folder could not be opened, for those who ask.
enum class FolderFailure { None, NotAbsolute, CannotCreate, CannotOpen };

/// What opening a folder that does not exist does.
enum class MissingFolder { Create, Fail };

/// The folder of one download run, held open for the whole run. Every file of the run is
/// created, renamed and removed relative to this descriptor, so a folder that is renamed or
/// replaced by a symbolic link while the run goes on cannot redirect a write: the songs keep
/// going where the run began.
class DownloadFolder {
public:
    DownloadFolder() = default;
    ~DownloadFolder();
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;
    DownloadFolder(DownloadFolder&& other) noexcept;
    DownloadFolder& operator=(DownloadFolder&& other) noexcept;

    /// Opens an absolute folder; with MissingFolder::Create, a folder that does not exist is
    /// created first, with its parents. False (and Failure() says why) for a relative path or a
    /// folder that cannot be created or opened.
    bool Open(const std::filesystem::path& path, MissingFolder missing = MissingFolder::Create);

    bool IsOpen() const { return fd_ >= 0; }
    /// The directory descriptor, -1 when not open; owned by this object.
    int Descriptor() const { return fd_; }
    const std::filesystem::path& Path() const { return path_; }
    FolderFailure Failure() const { return failure_; }

    /// Unnamed when the folder's file system can create files without a name.
    PartFileKind PartKind() const { return partKind_; }
    /// Makes this run's part files named ones (the file system's fallback, also for tests).
    void UseNamedPartFiles() { partKind_ = PartFileKind::Named; }

    /// Removes regular files of this folder that look like this program's part files and were
    /// last changed more than maxAge ago: what a crash or a kill left behind (on a file system
    /// without unnamed files, or between an unnamed file's temporary name and its rename).
    /// Returns how many were removed.
    int RemoveStalePartFiles(std::chrono::seconds maxAge) const;

private:
    int fd_ = -1;
    std::filesystem::path path_;
    FolderFailure failure_ = FolderFailure::None;
    PartFileKind partKind_ = PartFileKind::Unnamed;
};

/// Part files left unchanged this long are what a crash or a kill left: a part file being
/// written changes with every piece that arrives, and one being named lasts a moment. A
/// younger one may be another run's (or another copy of the program's), still going.
inline constexpr std::chrono::seconds StalePartFileAge = std::chrono::hours(1);

/// Whether a file name has the form of this program's part files (".<stem>.XXXXXX.part").
bool IsPartFileName(const std::string& name);

} // namespace library
