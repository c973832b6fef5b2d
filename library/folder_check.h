// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

namespace library {

/// Whether a folder can take songs, and why not.
struct FolderCheck {
    bool usable = false;
    /// The system's words for what is wrong (a file in the way, no permission, a read-only
    /// file system, ...); empty when usable.
    std::string reason;
};

/// Makes the folder (with its parents) when it is missing and checks that files can be made
/// in it, before any song is asked for, so that a folder that cannot be used is one message
/// rather than every song failing. The path must be absolute (a relative one is refused: it
/// would land the songs wherever the program happens to run).
FolderCheck PrepareDownloadFolder(const std::filesystem::path& folder);

/// The folder a user typed, as a path of its own: a leading "~" or "~/" is the home folder
/// (home), and a relative folder is taken from workingFolder. Nothing is looked up on disk.
std::filesystem::path ResolveFolder(
    const std::filesystem::path& typed, const std::filesystem::path& workingFolder, const std::filesystem::path& home);

} // namespace library
