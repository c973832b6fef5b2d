// SPDX-License-Identifier: MIT
#include "library/folder_check.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace library {
namespace {

std::string ReasonOf(int error)
{
    return std::strerror(error);
}

} // namespace

FolderCheck PrepareDownloadFolder(const std::filesystem::path& folder)
{
    FolderCheck check;
    // An empty or relative path is refused before anything is made, with the system's text for
    // EINVAL as the reason.
    if (folder.empty() || folder.is_relative()) {
        check.reason = ReasonOf(EINVAL);
        return check;
    }
    std::error_code error;
    // A folder that already exists is no error here; a file in the way, or a parent that cannot be
    // made, fails with the system's message.
    std::filesystem::create_directories(folder, error);
    if (error) {
        check.reason = error.message();
        return check;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        check.reason = ReasonOf(errno);
        return check;
    }
    // Asks as the program is (its effective user and capabilities), and a read-only file
    // system answers too.
    const int writable = ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS);
    // errno is kept before close, which could change it, so the reason names the access failure.
    const int accessError = errno;
    ::close(fd);
    if (writable != 0) {
        check.reason = ReasonOf(accessError);
        return check;
    }
    check.usable = true;
    return check;
}

std::filesystem::path ResolveFolder(
    const std::filesystem::path& typed, const std::filesystem::path& workingFolder, const std::filesystem::path& home)
{
    const std::string text = typed.string();
    std::filesystem::path resolved = typed;
    // Only "~" alone or "~/" at the start is the home folder; "~name" stays as typed and is joined
    // to workingFolder like any relative path.
    if (text == "~")
        resolved = home;
    else if (text.starts_with("~/"))
        resolved = home / text.substr(2);
    if (resolved.is_relative())
        resolved = workingFolder / resolved;
    // With workingFolder "/w", "songs/." becomes "/w/songs/." then "/w/songs/"; the next step
    // trims it to "/w/songs", while "/" has no relative path and stays.
    resolved = resolved.lexically_normal();
    // "songs/" and "songs/." name the folder itself, shown without a trailing slash.
    if (resolved.filename().empty() && resolved.has_relative_path())
        resolved = resolved.parent_path();
    return resolved;
}

} // namespace library
