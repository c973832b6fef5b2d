#pragma once

#include "text/byte_set.h"
#include "flows/song_owners.h"
#include "json/json_document.h"

#include <cstdint>
#include <filesystem>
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
    /// Pages before pageCursor that could not be read, oldest first: the collection asks for
    /// them again after its last page, and a stopped one leaves them for the next.
    std::vector<std::int32_t> failedPages;
    /// A collection stopped in the middle of page resumePage had listed its first
    /// resumeEntries entries; the next one skips them there. 0: no page was left half done.
    std::int32_t resumePage = 0;
    std::int32_t resumeEntries = 0;
    /// Everyone looked up so far, for the tags of their saved songs. Has its own lock: a
    /// download reads it while a lookup may add to it.
    SongOwners owners;
};

/// Starts the collection over for a new lookup: pageCursor 1, nothing left to continue.
void RestartCollection(AppState& state);

/// Frees what the state owns, once, at program end. Safe to call on a released state.
void ReleaseAppState(AppState& state);

/// Name of the default download folder inside its parent folder (UTF-8).
inline constexpr const char* DefaultFolderLeaf = "K歌歌曲";

/// The default download folder for a given run directory: runDir/K歌歌曲 when runDir is a
/// folder this process may write into, else downloadDir/K歌歌曲. The folder is not created.
std::filesystem::path DefaultFolderNameFor(
    const std::filesystem::path& runDir, const std::filesystem::path& downloadDir);

/// The default download folder of this program: the folder that holds the program file,
/// or the user's download folder when that one cannot be written (an installed program).
/// Needs a QCoreApplication.
std::filesystem::path DefaultFolderName();

} // namespace flows
