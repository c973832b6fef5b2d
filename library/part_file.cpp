// SPDX-License-Identifier: MIT
#include "library/part_file.h"

#include "library/disk_sync.h"
#include "library/download_folder.h"
#include "library/song_files.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace library {
namespace {

/// Temporary names start with a dot and end in ".part", so they neither look like songs nor
/// clash with one: a song's name always ends in ".m4a". They carry only the start of the target
/// name, which may already be as long as the file system allows.
constexpr std::size_t PartStemBytes = 64;

/// Fresh random names to try before giving up: a clash with an existing name is already
/// unlikely once.
constexpr int NameTries = 100;

/// Written data is handed to the disk in steps of this size while the transfer goes on, so
/// that the flush before the rename has only the last step left to wait for.
constexpr std::uint64_t WritebackStep = 8 * 1024 * 1024;

/// A new file gets what the umask leaves of this.
constexpr mode_t NewFileMode = 0666;

std::atomic<bool> refuseNamesAsFat { false };

/// Whether the seam refuses the name; sets errno as the file system would.
bool RefusedAsFat(const char* name)
{
    if (!refuseNamesAsFat.load() || !HasFatRefusedCharacter(name))
        return false;
    errno = EINVAL;
    return true;
}

int RenameNoReplace(int folderFd, const char* from, const char* to)
{
    return RefusedAsFat(to) ? -1 : ::renameat2(folderFd, from, folderFd, to, RENAME_NOREPLACE);
}

int Rename(int folderFd, const char* from, const char* to)
{
    return RefusedAsFat(to) ? -1 : ::renameat(folderFd, from, folderFd, to);
}

int Link(int fromFd, const char* from, int toFd, const char* to, int flags)
{
    return RefusedAsFat(to) ? -1 : ::linkat(fromFd, from, toFd, to, flags);
}

int CreateNew(int folderFd, const char* name)
{
    return RefusedAsFat(name)
        ? -1
        : ::openat(folderFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NewFileMode);
}

/// Whether a failed naming call's errno says the file system does not take the name itself:
/// FAT answers EINVAL for its refused characters, a strict UTF-8 file system EILSEQ.
bool NameRefusedError(int error)
{
    return error == EINVAL || error == EILSEQ;
}

std::string TemporaryNameFor(const std::string& targetName)
{
    static constexpr std::string_view Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random { std::random_device {}() };
    std::uniform_int_distribution<std::size_t> pick(0, Letters.size() - 1);
    // Only a hint of the target for whoever looks: with what any file system refuses left
    // out, a part file can be made where its song's own name may still be refused.
    std::string name = "." + CutUtf8(targetName, PartStemBytes) + ".";
    for (char& c : name) {
        if (c == '/' || std::string_view(FatRefusedCharacters).find(c) != std::string_view::npos)
            c = ' ';
    }
    for (std::size_t i = 0; i < PartFileRandomLength; ++i)
        name += Letters[pick(random)];
    return name + PartFileSuffix;
}

enum class RenameOutcome { Renamed, Exists, Refused, Failed };

/// The outcome of a rename or link that failed with errno.
RenameOutcome FailedRename()
{
    return NameRefusedError(errno) ? RenameOutcome::Refused : RenameOutcome::Failed;
}

/// Renames from to to in the folder unless to exists, in one step where the file system can.
RenameOutcome RenameKeepingExisting(int folderFd, const std::string& from, const std::string& to)
{
    if (RenameNoReplace(folderFd, from.c_str(), to.c_str()) == 0)
        return RenameOutcome::Renamed;
    if (errno == EEXIST)
        return RenameOutcome::Exists;
    // EINVAL says either that the flag is unknown or that the name is refused: the steps
    // below tell which.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return RenameOutcome::Failed;
    // A file system without the flag: a hard link fails on an existing name just as surely.
    if (Link(folderFd, from.c_str(), folderFd, to.c_str(), 0) == 0) {
        ::unlinkat(folderFd, from.c_str(), 0);
        return RenameOutcome::Renamed;
    }
    if (errno == EEXIST)
        return RenameOutcome::Exists;
    if (errno != EPERM && errno != EOPNOTSUPP)
        return FailedRename();
    // Nor hard links (a memory card's file system): a look before the rename is the best left.
    struct stat existing { };
    if (::fstatat(folderFd, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return RenameOutcome::Exists;
    if (errno != ENOENT)
        return RenameOutcome::Failed;
    return Rename(folderFd, from.c_str(), to.c_str()) == 0 ? RenameOutcome::Renamed : FailedRename();
}

} // namespace

void RefuseNamesAsFat(bool on)
{
    refuseNamesAsFat = on;
}

PartFile::~PartFile()
{
    Discard();
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , folderFd_(other.folderFd_)
    , failed_(other.failed_)
    , synced_(other.synced_)
    , written_(other.written_)
    , flushedUpTo_(other.flushedUpTo_)
    , tempName_(std::move(other.tempName_))
    , targetName_(std::move(other.targetName_))
{
    other.tempName_.clear();
}

PartFile& PartFile::operator=(PartFile&& other) noexcept
{
    if (this != &other) {
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        folderFd_ = other.folderFd_;
        failed_ = other.failed_;
        synced_ = other.synced_;
        written_ = other.written_;
        flushedUpTo_ = other.flushedUpTo_;
        tempName_ = std::move(other.tempName_);
        other.tempName_.clear();
        targetName_ = std::move(other.targetName_);
    }
    return *this;
}

bool PartFile::OpenUnnamed(int folderFd)
{
    Discard();
    fd_ = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, NewFileMode);
    if (fd_ < 0)
        return false;
    folderFd_ = folderFd;
    failed_ = false;
    synced_ = false;
    written_ = 0;
    flushedUpTo_ = 0;
    targetName_.clear();
    return true;
}

std::string PartFile::LinkUnderTemporaryName()
{
    if (fd_ < 0 || !tempName_.empty())
        return {};
    // linkat with AT_EMPTY_PATH would need a privilege; the descriptor's /proc entry does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        std::string name = TemporaryNameFor(targetName_);
        if (Link(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tempName_ = std::move(name);
            return tempName_;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool PartFile::Open(const DownloadFolder& folder, const std::string& fileName)
{
    Discard();
    if (!folder.IsOpen())
        return false;
    if (folder.PartKind() == PartFileKind::Unnamed) {
        if (!OpenUnnamed(folder.Descriptor()))
            return false;
        targetName_ = fileName;
        return true;
    }
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        std::string name = TemporaryNameFor(fileName);
        const int fd = CreateNew(folder.Descriptor(), name.c_str());
        if (fd >= 0) {
            fd_ = fd;
            folderFd_ = folder.Descriptor();
            failed_ = false;
            synced_ = false;
            written_ = 0;
            flushedUpTo_ = 0;
            tempName_ = std::move(name);
            targetName_ = fileName;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool PartFile::Write(const void* data, std::size_t size)
{
    if (fd_ < 0 || failed_)
        return false;
    synced_ = false;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            failed_ = true;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        written_ += static_cast<std::uint64_t>(written);
    }
    if (written_ - flushedUpTo_ >= WritebackStep) {
        // Starts the write-back and returns; the commit's fsync still guarantees the data.
        ::sync_file_range(fd_, static_cast<off64_t>(flushedUpTo_), static_cast<off64_t>(written_ - flushedUpTo_),
            SYNC_FILE_RANGE_WRITE);
        flushedUpTo_ = written_;
    }
    return true;
}

bool PartFile::Commit()
{
    return CommitAs(targetName_, Overwrite::Replace) == CommitOutcome::Committed;
}

bool PartFile::Flush(GroupFlush* together)
{
    if (fd_ < 0 || failed_)
        return false;
    synced_ = (together != nullptr ? together->Flush(fd_) : SyncToDisk(fd_, SyncTarget::PartFile)) == 0;
    return synced_;
}

bool PartFile::Seal()
{
    if (fd_ < 0)
        return !tempName_.empty();
    bool ok = !failed_ && (synced_ || SyncToDisk(fd_, SyncTarget::PartFile) == 0);
    // An unnamed file cannot be linked over an existing name: it gets a temporary name first,
    // which the rename then moves over the target in one step.
    ok = ok && (!tempName_.empty() || !LinkUnderTemporaryName().empty());
    ok = ::close(std::exchange(fd_, -1)) == 0 && ok;
    return ok;
}

CommitOutcome PartFile::CommitAs(const std::string& fileName, Overwrite overwrite)
{
    if (fileName.empty() || (fd_ < 0 && tempName_.empty()) || !Seal()) {
        Discard();
        return CommitOutcome::Failed;
    }
    const RenameOutcome renamed = overwrite == Overwrite::Replace
        ? (Rename(folderFd_, tempName_.c_str(), fileName.c_str()) == 0 ? RenameOutcome::Renamed : FailedRename())
        : RenameKeepingExisting(folderFd_, tempName_, fileName);
    if (renamed == RenameOutcome::Exists)
        return CommitOutcome::NameTaken;
    if (renamed == RenameOutcome::Refused)
        return CommitOutcome::NameRefused;
    if (renamed == RenameOutcome::Failed) {
        Discard();
        return CommitOutcome::Failed;
    }
    tempName_.clear();
    return CommitOutcome::Committed;
}

void PartFile::Discard()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!tempName_.empty()) {
        ::unlinkat(folderFd_, tempName_.c_str(), 0);
        tempName_.clear();
    }
}

} // namespace library
