// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"
#include "flows/song_owners.h"
#include "json/json_document.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

namespace flows {

/// The program-wide state. It has no lock: the handlers keep a collection from overlapping
/// with a lookup or another collection, so no two threads use it at once.
struct AppState {
    /// The song total of the user looked up last.
    std::int32_t songTotal = 0;
    /// The homepage page that the next request asks for.
    std::int32_t pageCursor = 0;
    /// The last homepage page a collection fetches.
    std::int32_t pageCount = 0;
    /// The text of the homepage page fetched last (GBK).
    text::Text homepageText;
    /// The homepage page parsed last; holds an empty object from start-up on.
    json::JsonDocument homepageDocument;
    /// The UID whose page 1 homepageText holds as the lookup fetched it, no collection having
    /// read a page since; empty otherwise. A collection of that UID that starts its walk at
    /// page 1 takes that page from here rather than asking for it again.
    text::Text pageOneUid;
    /// Pages before pageCursor that could not be read, oldest first: the collection asks for
    /// them again after its last page, and a stopped one leaves them for the next.
    std::vector<std::int32_t> failedPages;
    /// A collection stopped in the middle of page resumePage had listed its first
    /// resumeEntries entries; the next one skips them there. 0: no page was left half done.
    std::int32_t resumePage = 0;
    std::int32_t resumeEntries = 0;
    /// The share ids of the songs this walk has listed, over all its collections: a page asked
    /// again, after it failed or after a stop, lists none of them twice, even when the user
    /// published or removed a song meanwhile and the entries moved.
    std::set<text::Text> listedShareIds;
    /// Songs of the user the last whole collection could not list with an address: cut by the
    /// per-page cap, or listed with "解析失败" (pages left unread are in failedPages).
    std::int64_t missingSongs = 0;
    /// Everyone looked up so far, for the tags of their saved songs. Has its own lock: a
    /// download reads it while a lookup may add to it.
    SongOwners owners;
};

/// Starts the collection over for a new lookup: pageCursor 1, nothing left to continue, no
/// page 1 kept (the lookup keeps the one it fetches).
void RestartCollection(AppState& state);

/// Frees what the state owns, once, at program end. Safe to call on a released state.
void ReleaseAppState(AppState& state);

/// Name of the default download folder inside its parent folder (UTF-8).
inline constexpr const char* DefaultFolderLeaf = "K歌歌曲";

/// Folders a program is installed under; a program run from one of them is an installed one.
/// "~" stands for the user's home folder.
inline constexpr const char* InstallPrefixes[] = { "/usr", "/usr/local", "/opt", "~/.local" };

/// Whether folder lies in one of InstallPrefixes (home standing for "~"), compared by whole
/// path components: /usr/bin lies under /usr, /usrdata does not.
bool IsUnderInstallPrefix(const std::filesystem::path& folder, const std::filesystem::path& home);

/// The default download folder for a given run directory: runDir/K歌歌曲 when runDir is a
/// folder this process may write into and no install prefix holds it (a program run from its
/// build folder), else musicDir/K歌歌曲 (an installed program: its songs go where the user
/// keeps music, never next to /usr/bin). The folder is not created here; the download creates
/// it with its parents.
std::filesystem::path DefaultFolderNameFor(
    const std::filesystem::path& runDir, const std::filesystem::path& musicDir, const std::filesystem::path& home);

/// The default download folder of this program: DefaultFolderNameFor the folder that holds the
/// program file, the user's music folder (QStandardPaths::MusicLocation; the home folder when
/// there is none) and the home folder. Needs a QCoreApplication.
std::filesystem::path DefaultFolderName();

} // namespace flows
