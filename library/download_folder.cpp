// SPDX-License-Identifier: MIT
#include "library/download_folder.h"

#include "library/part_file.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace library {
namespace {

/// Whether an unnamed file can be made in the folder and then given a name there. Both halves
/// are tried: some file systems lack O_TMPFILE, and naming one needs /proc.
bool CanNameUnnamedFiles(int folderFd)
{
    PartFile probe;
    if (!probe.OpenUnnamed(folderFd))
        return false;
    // The probe's name goes again when the probe does.
    return !probe.LinkUnderTemporaryName().empty();
}

} // namespace

DownloadFolder::~DownloadFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , path_(std::move(other.path_))
    , failure_(other.failure_)
    , partKind_(other.partKind_)
{
}

DownloadFolder& DownloadFolder::operator=(DownloadFolder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        failure_ = other.failure_;
        partKind_ = other.partKind_;
    }
    return *this;
}

bool DownloadFolder::Open(const std::filesystem::path& path, MissingFolder missing)
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    path_ = path;
    // A relative folder would land the songs wherever the program happens to run.
    if (path.empty() || path.is_relative()) {
        failure_ = FolderFailure::NotAbsolute;
        return false;
    }
    std::error_code error;
    if (missing == MissingFolder::Create && !std::filesystem::create_directories(path, error) && error) {
        failure_ = FolderFailure::CannotCreate;
        return false;
    }
    // The folder itself may be a link the user chose; what it names now is what the run keeps.
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        failure_ = FolderFailure::CannotOpen;
        return false;
    }
    failure_ = FolderFailure::None;
    partKind_ = CanNameUnnamedFiles(fd_) ? PartFileKind::Unnamed : PartFileKind::Named;
    return true;
}

int DownloadFolder::RemoveStalePartFiles(std::chrono::seconds maxAge) const
{
    if (fd_ < 0)
        return 0;
    // fdopendir takes over the descriptor it is given; the folder keeps its own.
    const int listFd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return 0;
    DIR* listing = ::fdopendir(listFd);
    if (listing == nullptr) {
        ::close(listFd);
        return 0;
    }
    const auto now = std::chrono::system_clock::now();
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!IsPartFileName(name))
            continue;
        struct stat status { };
        if (::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        const auto changed = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
        if (now - changed > maxAge && ::unlinkat(fd_, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

bool IsPartFileName(const std::string& name)
{
    constexpr std::string_view Suffix = PartFileSuffix;
    if (name.size() < 1 + 1 + PartFileRandomLength + Suffix.size() || name.front() != '.' || !name.ends_with(Suffix))
        return false;
    const std::size_t randomAt = name.size() - Suffix.size() - PartFileRandomLength;
    if (name[randomAt - 1] != '.')
        return false;
    for (std::size_t i = randomAt; i < randomAt + PartFileRandomLength; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

} // namespace library
