// SPDX-License-Identifier: MIT
#pragma once

#include "library/saved_song.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace library {

/// The index's file in each download folder; SQLite keeps "-wal" and "-shm" files beside it.
/// Hidden, so that a file manager's listing shows the songs only.
inline constexpr char IndexFileName[] = ".songsaver-index.sqlite3";
/// A damaged index is renamed to its name plus this, replacing an earlier one: one copy to look
/// at, never a pile of them.
inline constexpr char SetAsideSuffix[] = ".damaged";
/// The layout of the index this program writes, kept in the database's user_version. An index
/// of the first layout is brought up to it on open; any other version is set aside as foreign.
inline constexpr int SchemaVersion = 2;
/// The longest a commit waits for songs announced to it (FolderIndex::SongAhead): about what
/// finishing a song's file takes on a slow disk, short enough that a song announced and then
/// held up elsewhere (a large file's tags) delays the others only a little.
inline constexpr std::chrono::milliseconds MaxCommitWait { 100 };

/// How opening went, for those who ask.
enum class OpenOutcome {
    /// An index of this program was there and passed its checks.
    Opened,
    /// There was none; a new empty one was made.
    Created,
    /// The one there was damaged, foreign or a link; it was set aside and a new empty one made.
    Rebuilt,
    /// The folder cannot be written: the index there is read as it is, and nothing is recorded.
    ReadOnly,
    /// No index could be had now (a full disk, an I/O error, no memory, another program holding
    /// the index past the wait, a folder that cannot be written and has none). Whatever file
    /// there is stays as it is; the run goes on without one and every file counts as unknown.
    Unusable,
};

/// What RecordWhile did.
enum class RecordResult {
    /// The file was placed and its row committed.
    Recorded,
    /// The file was placed but the index does not name it (no index, or writing it failed).
    PlacedOnly,
    /// Placing failed; the index is as before.
    NotPlaced,
    /// The index holds the song already, with its file in the folder (another program saved it
    /// meanwhile): place did not run.
    SavedElsewhere,
};

/// The record of which songs a download folder holds, in a small SQLite database inside the
/// folder. The index only ever names files that were complete when named: its rows are
/// committed after the file is in place and the folder's entries are on the disk, so a crash at
/// any moment leaves the file unknown rather than the index wrong. Songs recorded close
/// together from several threads share one folder flush and one commit (a group commit).
///
/// Everything read back is checked (the file is on disk, anyone may have written it); a row
/// that fails a check counts as absent. Safe to use from several threads; not copyable,
/// movable.
class FolderIndex {
    struct State;

public:
    FolderIndex();
    ~FolderIndex();
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;
    FolderIndex(FolderIndex&& other) noexcept;
    FolderIndex& operator=(FolderIndex&& other) noexcept;

    /// Opens or creates the index of the folder that folderFd names (the descriptor stays the
    /// caller's). The folder is found through the descriptor; folderPath is used only where
    /// /proc is missing, and only if it still names the same folder. A missing, damaged,
    /// foreign or linked index is set aside and a new empty one created. Never fails loudly:
    /// when no index can be had, the result is not open (Outcome() says Unusable).
    static FolderIndex Open(int folderFd, const std::filesystem::path& folderPath = {});
    /// Opens the index of the folder at folderPath as Open does (a first-layout index is brought
    /// up to date, a damaged one set aside), but only when there is one: a folder that does not
    /// exist is not made, and one without an index gets none, so that a run that only asks what
    /// the folder holds leaves no trace where nothing was saved. Not open when folderPath is not
    /// absolute, the folder cannot be opened or it holds no index (Outcome() says Unusable).
    static FolderIndex OpenExisting(const std::filesystem::path& folderPath);

    bool IsOpen() const;
    OpenOutcome Outcome() const { return outcome_; }
    /// Why the index could not be opened, or stopped being usable during the run (SQLite's
    /// words); empty while it serves.
    std::string Problem() const;

    /// The song saved under this share id; nothing when there is none, the index is not open,
    /// or its row fails a check.
    std::optional<SavedSong> FindByShareId(std::string_view shareId) const;
    /// The song saved under this share id whose file is still whole: the very file this program
    /// placed (CheckSaved says AsPlaced). Nothing otherwise, as FindByShareId, and when anything
    /// else is at its name (a file the user changed is kept, yet is no longer what the row
    /// describes).
    std::optional<SavedSong> FindWhole(std::string_view shareId) const;
    /// The song saved under this file name; as FindByShareId.
    std::optional<SavedSong> FindByFileName(std::string_view fileName) const;
    /// Every row that passes the checks, in no particular order.
    std::vector<SavedSong> Songs() const;

    /// Runs place (the caller's rename of the finished file to song.fileName, never over an
    /// existing file) and records the song, in this order: rows in the new file's way whose file
    /// is gone (the song's own, one naming its file name) are forgotten first in a transaction of
    /// their own; then, under the index's write lock, the song is looked up again: when a row
    /// for its share id names a file that is there (another program saved it meanwhile), place
    /// does not run and the result is SavedElsewhere. Otherwise the new row is written in an
    /// open transaction, place runs, and the transaction commits only when place returned true.
    /// A kill at any moment thus leaves the file either unknown or named with its own size and
    /// hash.
    ///
    /// Records from several threads are written by one of them at a time, each thread waiting
    /// for its own: those that arrive while a commit is on its way are written together in the
    /// next, their rows in one transaction, each with a savepoint of its own so that one whose
    /// place fails takes only its own row back, and all their renames made durable by one flush
    /// of the folder before the commit. place may thus run on another thread than the caller's;
    /// what it throws still reaches its own caller. The part file should reach the disk before
    /// RecordWhile: the writer's flush covers the folder only.
    ///
    /// When place returns false the song's row is rolled back (to its savepoint) and the
    /// forgotten rows are put back. When place throws, the same happens and the exception goes
    /// on to the caller. When the folder cannot be flushed or the commit fails, the songs of
    /// that commit whose files were placed come back PlacedOnly.
    /// Without an index, read-only, or with a song that fails the checks, place still runs and
    /// nothing is recorded: the index never fails a download. A failure to write the index
    /// leaves it as it is (Problem() says why); one that SQLite reports as damage, and that the
    /// full check confirms, closes it for the run and sets it aside.
    ///
    /// place runs while the index is held, so it must not call back into this index.
    RecordResult RecordWhile(const SavedSong& song, const std::function<bool()>& place);

    /// How many records wait for the writer at this moment; a test lines records up with it.
    std::size_t PendingRecords() const;

    /// A song that will be recorded in a moment (its file is being finished), announced so that
    /// it can share a commit with the songs ahead of it: while the token lives, a commit about
    /// to begin with fewer records waiting than songs announced waits for them, at most
    /// MaxCommitWait. The token should go once the song's RecordWhile calls are done (one left
    /// alive makes each commit wait its full time), and must not outlive the index. Move-only.
    class SongAhead {
    public:
        SongAhead() = default;
        ~SongAhead();
        SongAhead(const SongAhead&) = delete;
        SongAhead& operator=(const SongAhead&) = delete;
        SongAhead(SongAhead&& other) noexcept;
        SongAhead& operator=(SongAhead&& other) noexcept;

    private:
        friend class FolderIndex;
        State* state_ = nullptr;
    };
    /// Announces a song about to be recorded; a token that does nothing when the index is not open.
    SongAhead AnnounceSong();
    /// A test seam: the longest a commit waits for announced songs from now on, in place of
    /// MaxCommitWait, so that a test's songs meet however slow the machine.
    void SetCommitWait(std::chrono::milliseconds wait);

private:
    struct PendingRecord;
    std::unique_ptr<State> state_;
    OpenOutcome outcome_ = OpenOutcome::Unusable;
    std::string problem_;
};

} // namespace library
