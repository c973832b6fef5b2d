#include "service/part_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace service {
namespace {

/// Temporary names start with a dot and end in ".part", so they neither look like songs nor
/// clash with one: a song's name always ends in ".m4a".
constexpr char PartPrefix[] = ".";
constexpr char PartSuffix[] = ".XXXXXX.part";
constexpr int PartSuffixLength = 5; // ".part" after the mkstemps template

/// Written data is handed to the disk in steps of this size while the transfer goes on, so
/// that the flush before the rename has only the last step left to wait for.
constexpr std::uint64_t WritebackStep = 8 * 1024 * 1024;

} // namespace

PartFile::~PartFile()
{
    Discard();
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , failed_(other.failed_)
    , written_(other.written_)
    , flushedUpTo_(other.flushedUpTo_)
    , tempPath_(std::move(other.tempPath_))
    , targetPath_(std::move(other.targetPath_))
{
}

PartFile& PartFile::operator=(PartFile&& other) noexcept
{
    if (this != &other) {
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        failed_ = other.failed_;
        written_ = other.written_;
        flushedUpTo_ = other.flushedUpTo_;
        tempPath_ = std::move(other.tempPath_);
        targetPath_ = std::move(other.targetPath_);
    }
    return *this;
}

bool PartFile::Open(const std::filesystem::path& folder, const std::string& fileName)
{
    Discard();
    // The temporary name carries only a short part of the target name: the target may already
    // be as long as the file system allows.
    std::string stem = fileName.substr(0, 64);
    for (char& c : stem) {
        if (c == '/')
            c = ' ';
    }
    std::string pattern = (folder / (PartPrefix + stem + PartSuffix)).string();
    const int fd = mkostemps(pattern.data(), PartSuffixLength, O_CLOEXEC);
    if (fd < 0)
        return false;
    fd_ = fd;
    failed_ = false;
    written_ = 0;
    flushedUpTo_ = 0;
    tempPath_ = pattern;
    targetPath_ = folder / fileName;
    return true;
}

bool PartFile::Write(const void* data, std::size_t size)
{
    if (fd_ < 0 || failed_)
        return false;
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
    if (fd_ < 0)
        return false;
    bool ok = !failed_ && ::fsync(fd_) == 0;
    ok = ::close(std::exchange(fd_, -1)) == 0 && ok;
    ok = ok && std::rename(tempPath_.c_str(), targetPath_.c_str()) == 0;
    if (!ok) {
        Discard();
        return false;
    }
    tempPath_.clear();
    return true;
}

void PartFile::Discard()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

} // namespace service
