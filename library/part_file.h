// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace library {

class GroupFlush;

class DownloadFolder;

/// Whether a commit may put the file over an existing one of its name.
enum class Overwrite { Replace, Keep };

enum class CommitOutcome {
    Committed,
    /// A file has the name already (Overwrite::Keep).
    NameTaken,
    /// The folder's file system does not take the name (a FAT memory stick refuses '"' or '?').
    NameRefused,
    Failed,
};

/// A test seam for machines without a FAT driver: while on, every name this process gives a
/// file in a download folder (a part file's or a song's) fails with EINVAL when it holds a
/// character of FatRefusedCharacters, as FAT and exFAT answer. Off unless a test turns it on.
void RefuseNamesAsFat(bool on);

/// The end of every part file's name, after a dot and the random characters.
inline constexpr char PartFileSuffix[] = ".part";
/// How many random letters and digits a part file's name carries before its suffix.
inline constexpr std::size_t PartFileRandomLength = 6;

/// A song file being written in its final folder, named only when complete. Where the file
/// system allows, it has no name at all until Commit (a crash leaves nothing behind); elsewhere
/// it has a hidden temporary name. Commit puts it over the target in one step, so a reader
/// never sees half a file and a failed download never touches a file that already has the
/// target's name. Destroyed without a commit, it removes itself. Created with the mode a new
/// file gets under the process's umask.
///
/// Every name is taken relative to the folder's descriptor and never follows a link, so the
/// folder must outlive the part file.
class PartFile {
public:
    PartFile() = default;
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;

    /// Creates a new, empty part file in the folder for the target file name, of the folder's
    /// part file kind. False when the folder is not open or cannot be written.
    bool Open(const DownloadFolder& folder, const std::string& fileName);

    /// Appends bytes; false once any write has failed (a full disk, a file size limit).
    bool Write(const void* data, std::size_t size);

    /// Flushes the data and renames the file over the target. False (and the part file
    /// removed) when anything failed.
    bool Commit();

    /// Flushes what was written so far (through Write or the descriptor) to the disk now, so
    /// that the commit need not: several songs' flushes can then overlap, where the commit
    /// runs one song at a time. False when the flush failed; the file stays as it was. A
    /// commit flushes again only when Write was called since; a change made through the
    /// descriptor after Flush is the caller's to flush. With together, the flush may be one of
    /// the whole file system, shared with other threads' part files.
    bool Flush(GroupFlush* together = nullptr);

    /// Flushes the data and gives the file the name: over a file of that name with
    /// Overwrite::Replace; with Overwrite::Keep only while no file has that name, checked and
    /// named in one step, so a file that appears meanwhile is never replaced. NameTaken and
    /// NameRefused leave the part file as it is, for another name; Failed removes it.
    CommitOutcome CommitAs(const std::string& fileName, Overwrite overwrite);

    /// The open file, for reading back and changing what was written before the commit; -1
    /// when none is open. Owned by this object.
    int Descriptor() const { return fd_; }

    /// Removes the part file, if any, and forgets it.
    void Discard();

    bool IsOpen() const { return fd_ >= 0; }
    /// The part file's name in its folder; empty while it has none.
    const std::string& TemporaryName() const { return tempName_; }

    /// Creates an unnamed file in the folder that folderFd names, for no target yet. False when
    /// the file system has no unnamed files or the folder cannot be written.
    bool OpenUnnamed(int folderFd);
    /// Gives an unnamed file a fresh hidden temporary name in its folder and returns it; empty
    /// when that fails.
    std::string LinkUnderTemporaryName();

private:
    /// Flushes and closes the file, leaving it under a temporary name; true when it is there.
    bool Seal();

    int fd_ = -1;
    // The folder's descriptor, owned by the DownloadFolder.
    int folderFd_ = -1;
    bool failed_ = false;
    // Flush reached the disk and Write has not been called since.
    bool synced_ = false;
    // Bytes written so far, and how many of them have been handed to the disk ahead of the
    // commit's flush.
    std::uint64_t written_ = 0;
    std::uint64_t flushedUpTo_ = 0;
    std::string tempName_;
    std::string targetName_;
};

} // namespace library
