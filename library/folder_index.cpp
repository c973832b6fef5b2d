// SPDX-License-Identifier: MIT
#include "library/folder_index.h"

#include "library/sqlite_handle.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <utility>

namespace library {
namespace {

/// How long a second program writing to the same folder is waited for before this one goes on
/// without the index. A song's row is written in well under a second; ten seconds covers a
/// slow disk without leaving the run stuck.
constexpr int BusyTimeoutMilliseconds = 10'000;

constexpr char SchemaSql[] = "CREATE TABLE songs ("
                             " share_id TEXT NOT NULL PRIMARY KEY,"
                             " uid TEXT NOT NULL,"
                             " file_name TEXT NOT NULL UNIQUE,"
                             " size INTEGER NOT NULL,"
                             " sha256 TEXT NOT NULL,"
                             " saved_at INTEGER NOT NULL)";

constexpr char ColumnsSql[] = "SELECT share_id, uid, file_name, size, sha256, saved_at FROM songs";

/// Why an attempt to open the index did not give a usable one.
enum class Attempt { Opened, Created, Damaged, Busy };

/// Failures that say nothing about the file itself: the index may be fine, so it is kept.
bool IsTransient(int result)
{
    const int primary = result & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL || primary == SQLITE_NOMEM;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// The folder's path as it is now, checked to name the folder of the descriptor. Empty when it
/// cannot be found.
std::string FolderPathOf(int folderFd, const std::filesystem::path& fallback)
{
    struct stat folder { };
    if (::fstat(folderFd, &folder) != 0 || !S_ISDIR(folder.st_mode))
        return {};
    const auto names = [&](const std::string& path) {
        struct stat there { };
        return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &there) == 0 && SameFile(there, folder);
    };
    // Asking /proc for the descriptor's path follows a rename of the folder since it was
    // opened; SQLite needs a path (it would turn a /proc link into this path itself, and
    // refuses it outright when told not to follow links).
    const std::string link = "/proc/self/fd/" + std::to_string(folderFd);
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
        std::string path(buffer, static_cast<std::size_t>(length));
        if (names(path))
            return path;
    }
    if (names(fallback.string()))
        return fallback.string();
    return {};
}

/// Moves a damaged index out of the way: its -wal and -shm go (SQLite would otherwise replay an
/// old log into the new database), the main file is renamed aside. False when something is
/// still in the way.
bool SetAside(int folderFd)
{
    const std::string name = IndexFileName;
    for (const char* suffix : { "-wal", "-shm" }) {
        if (::unlinkat(folderFd, (name + suffix).c_str(), 0) != 0 && errno != ENOENT)
            return false;
    }
    const std::string aside = name + SetAsideSuffix;
    if (::renameat(folderFd, name.c_str(), folderFd, aside.c_str()) == 0 || errno == ENOENT)
        return true;
    // The aside name may be taken by something a rename cannot replace (a directory over a
    // file or the other way round); the damaged index then simply goes.
    return ::unlinkat(folderFd, name.c_str(), 0) == 0 || ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0;
}

/// The single integer a pragma or count query answers; nothing on failure.
std::optional<std::int64_t> QueryInteger(Database& db, std::string_view sql, int& failure)
{
    Statement statement = db.Prepare(sql);
    if (!statement.IsValid()) {
        failure = db.LastError();
        return std::nullopt;
    }
    const int step = statement.Step();
    if (step != SQLITE_ROW || sqlite3_column_type(statement.Get(), 0) != SQLITE_INTEGER) {
        failure = step == SQLITE_ROW ? SQLITE_CORRUPT : db.LastError();
        return std::nullopt;
    }
    return sqlite3_column_int64(statement.Get(), 0);
}

/// Whether integrity_check finds the database sound: its one answer is "ok". Not quick_check:
/// that one leaves out whether the lookup indexes match the table, and a row missing from them
/// would be listed yet never found by its share id or file name.
bool PassesIntegrityCheck(Database& db, int& failure)
{
    Statement statement = db.Prepare("PRAGMA integrity_check(1)");
    if (!statement.IsValid()) {
        failure = db.LastError();
        return false;
    }
    const int step = statement.Step();
    if (step != SQLITE_ROW) {
        failure = db.LastError();
        return false;
    }
    const unsigned char* answer = sqlite3_column_text(statement.Get(), 0);
    failure = SQLITE_CORRUPT;
    return answer && std::string_view(reinterpret_cast<const char*>(answer)) == "ok";
}

/// A row as read, or nothing when any field fails its check.
std::optional<SavedSong> ReadRow(sqlite3_stmt* statement)
{
    const auto text = [&](int column) -> std::optional<std::string> {
        if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
            return std::nullopt;
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
    };
    const auto integer = [&](int column) -> std::optional<std::int64_t> {
        if (sqlite3_column_type(statement, column) != SQLITE_INTEGER)
            return std::nullopt;
        return sqlite3_column_int64(statement, column);
    };
    auto shareId = text(0);
    auto uid = text(1);
    auto fileName = text(2);
    const auto size = integer(3);
    auto sha256 = text(4);
    const auto savedAt = integer(5);
    if (!shareId || !uid || !fileName || !size || !sha256 || !savedAt || *size < 0)
        return std::nullopt;
    SavedSong song { std::move(*shareId), std::move(*uid), std::move(*fileName), static_cast<std::uint64_t>(*size),
        std::move(*sha256), *savedAt };
    if (!IsBelievable(song))
        return std::nullopt;
    return song;
}

/// A descriptor closed when its owner goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int Get() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace

struct FolderIndex::State {
    Database db;
    // The folder, for flushing its entries: a row must not reach the disk before the rename of
    // the file it names.
    Descriptor folder;
    Statement byShareId;
    Statement byFileName;
    Statement displaced;
    Statement forget;
    Statement insert;
    Statement all;
    // One connection and its statements serve every thread of the run.
    std::mutex mutex;

    /// Opens the index at path, sets it up and checks it. On Damaged or Busy nothing is open.
    Attempt Connect(const std::string& path, int folderFd);
    bool Prepare();
    /// The first row a statement (already bound) gives that passes the checks.
    std::optional<SavedSong> FirstBelievable(Statement& statement, std::string_view expected, int column);
    bool Insert(const SavedSong& song);
    void PutBack(const std::vector<SavedSong>& songs);
    void Close()
    {
        byShareId = {};
        byFileName = {};
        displaced = {};
        forget = {};
        insert = {};
        all = {};
        db = {};
    }
};

Attempt FolderIndex::State::Connect(const std::string& path, int folderFd)
{
    int failure = SQLITE_OK;
    const auto fail = [&](int result) {
        Close();
        return IsTransient(result) ? Attempt::Busy : Attempt::Damaged;
    };
    // A link in place of the index must not make us write where it points.
    const int opened = db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
    if (opened != SQLITE_OK)
        return fail(opened);
    sqlite3_busy_timeout(db.Get(), BusyTimeoutMilliseconds);
    // The file may come from anyone: no schema trick (a trigger, a view, a function in an
    // index) may run code or write past what SQLite itself checks.
    sqlite3_db_config(db.Get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.Get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);

    // The file SQLite opened must be the one in the descriptor's folder, not one that a rename
    // of the folder put at the path in between.
    struct stat atPath { };
    struct stat inFolder { };
    if (::stat(path.c_str(), &atPath) == 0 && ::fstatat(folderFd, IndexFileName, &inFolder, AT_SYMLINK_NOFOLLOW) == 0
        && !SameFile(atPath, inFolder)) {
        Close();
        return Attempt::Busy;
    }

    const auto version = QueryInteger(db, "PRAGMA user_version", failure);
    if (!version)
        return fail(failure);
    // WAL: a reader never waits for the writer, and a kill mid-commit leaves the last committed
    // state. FULL: every commit reaches the disk, so after a power loss the index still knows
    // the songs it named (a forgotten row would make its file unknown, and the song would come
    // back as a second copy). One flush per saved song is nothing next to its download.
    if (db.Execute("PRAGMA journal_mode=WAL") != SQLITE_OK)
        return fail(db.LastError());
    if (db.Execute("PRAGMA synchronous=FULL") != SQLITE_OK)
        return fail(db.LastError());
    if (!PassesIntegrityCheck(db, failure))
        return fail(failure);

    // Anything besides our table and its indexes is a foreign database (or a planted trigger).
    const auto foreignObjects = QueryInteger(db,
        "SELECT count(*) FROM sqlite_schema WHERE NOT (type = 'table' AND name = 'songs')"
        " AND NOT (type = 'index' AND tbl_name = 'songs' AND sql IS NULL)",
        failure);
    if (!foreignObjects)
        return fail(failure);
    if (*foreignObjects != 0)
        return fail(SQLITE_NOTADB);

    Attempt attempt = Attempt::Opened;
    if (*version == 0) {
        // A new file, or one another program is making at this moment: IMMEDIATE takes the
        // write lock, so only one of them creates the table.
        if (db.Execute("BEGIN IMMEDIATE") != SQLITE_OK)
            return fail(db.LastError());
        const auto again = QueryInteger(db, "PRAGMA user_version", failure);
        const auto tables = QueryInteger(db, "SELECT count(*) FROM sqlite_schema", failure);
        if (!again || !tables) {
            db.Execute("ROLLBACK");
            return fail(failure);
        }
        if (*again == 0) {
            if (*tables != 0) {
                db.Execute("ROLLBACK");
                return fail(SQLITE_NOTADB);
            }
            const std::string setVersion = "PRAGMA user_version = " + std::to_string(SchemaVersion);
            if (db.Execute(SchemaSql) != SQLITE_OK || db.Execute(setVersion.c_str()) != SQLITE_OK) {
                const int result = db.LastError();
                db.Execute("ROLLBACK");
                return fail(result);
            }
            attempt = Attempt::Created;
        } else if (*again != SchemaVersion) {
            db.Execute("ROLLBACK");
            return fail(SQLITE_NOTADB);
        }
        if (db.Execute("COMMIT") != SQLITE_OK) {
            const int result = db.LastError();
            db.Execute("ROLLBACK");
            return fail(result);
        }
    } else if (*version != SchemaVersion) {
        return fail(SQLITE_NOTADB);
    }
    // A table of our name but other columns fails here.
    if (!Prepare())
        return fail(SQLITE_NOTADB);
    return attempt;
}

bool FolderIndex::State::Prepare()
{
    const std::string columns = ColumnsSql;
    byShareId = db.Prepare(columns + " WHERE share_id = ?1");
    byFileName = db.Prepare(columns + " WHERE file_name = ?1");
    displaced = db.Prepare(columns + " WHERE share_id = ?1 OR file_name = ?2");
    forget = db.Prepare("DELETE FROM songs WHERE share_id = ?1 OR file_name = ?2");
    insert = db.Prepare("INSERT OR REPLACE INTO songs (share_id, uid, file_name, size, sha256, saved_at)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    all = db.Prepare(columns);
    return byShareId.IsValid() && byFileName.IsValid() && displaced.IsValid() && forget.IsValid() && insert.IsValid()
        && all.IsValid();
}

std::optional<SavedSong> FolderIndex::State::FirstBelievable(
    Statement& statement, std::string_view expected, int column)
{
    std::optional<SavedSong> found;
    while (!found && statement.Step() == SQLITE_ROW) {
        found = ReadRow(statement.Get());
        // A damaged index may hand back a row that does not match what was asked.
        if (found && (column == 0 ? found->shareId : found->fileName) != expected)
            found.reset();
    }
    statement.Reset();
    return found;
}

bool FolderIndex::State::Insert(const SavedSong& song)
{
    const bool bound = insert.BindText(1, song.shareId) && insert.BindText(2, song.uid)
        && insert.BindText(3, song.fileName) && insert.BindInt64(4, static_cast<std::int64_t>(song.size))
        && insert.BindText(5, song.sha256) && insert.BindInt64(6, song.savedAt);
    const bool done = bound && insert.Step() == SQLITE_DONE;
    insert.Reset();
    return done;
}

void FolderIndex::State::PutBack(const std::vector<SavedSong>& songs)
{
    if (songs.empty() || db.Execute("BEGIN IMMEDIATE") != SQLITE_OK)
        return;
    for (const SavedSong& song : songs) {
        if (!Insert(song)) {
            db.Execute("ROLLBACK");
            return;
        }
    }
    if (db.Execute("COMMIT") != SQLITE_OK)
        db.Execute("ROLLBACK");
}

FolderIndex::FolderIndex() = default;
FolderIndex::~FolderIndex() = default;
FolderIndex::FolderIndex(FolderIndex&& other) noexcept = default;
FolderIndex& FolderIndex::operator=(FolderIndex&& other) noexcept = default;

FolderIndex FolderIndex::Open(int folderFd, const std::filesystem::path& folderPath)
{
    FolderIndex index;
    if (folderFd < 0)
        return index;
    const std::string folder = FolderPathOf(folderFd, folderPath);
    if (folder.empty())
        return index;
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + IndexFileName;

    auto state = std::make_unique<State>();
    state->folder = Descriptor(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    Attempt attempt = state->Connect(path, folderFd);
    if (attempt == Attempt::Damaged) {
        if (!SetAside(folderFd))
            return index;
        attempt = state->Connect(path, folderFd);
        // Opened too: another program may have made the new index in between.
        if (attempt == Attempt::Created || attempt == Attempt::Opened)
            index.outcome_ = OpenOutcome::Rebuilt;
    } else if (attempt == Attempt::Opened || attempt == Attempt::Created) {
        index.outcome_ = attempt == Attempt::Opened ? OpenOutcome::Opened : OpenOutcome::Created;
    }
    if (index.outcome_ == OpenOutcome::Unusable)
        return index;
    index.state_ = std::move(state);
    return index;
}

bool FolderIndex::IsOpen() const
{
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return state_->db.IsOpen();
}

std::optional<SavedSong> FolderIndex::FindByShareId(std::string_view shareId) const
{
    if (!state_ || !IsServiceId(shareId))
        return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (!state_->db.IsOpen() || !state_->byShareId.BindText(1, shareId))
        return std::nullopt;
    return state_->FirstBelievable(state_->byShareId, shareId, 0);
}

std::optional<SavedSong> FolderIndex::FindByFileName(std::string_view fileName) const
{
    if (!state_ || !IsPlainFileName(fileName))
        return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (!state_->db.IsOpen() || !state_->byFileName.BindText(1, fileName))
        return std::nullopt;
    return state_->FirstBelievable(state_->byFileName, fileName, 2);
}

std::vector<SavedSong> FolderIndex::Songs() const
{
    std::vector<SavedSong> songs;
    if (!state_)
        return songs;
    std::lock_guard lock(state_->mutex);
    if (!state_->db.IsOpen())
        return songs;
    while (state_->all.Step() == SQLITE_ROW) {
        if (auto song = ReadRow(state_->all.Get()))
            songs.push_back(std::move(*song));
    }
    state_->all.Reset();
    return songs;
}

RecordResult FolderIndex::RecordWhile(const SavedSong& song, const std::function<bool()>& place)
{
    const auto placeOnly = [&] { return place() ? RecordResult::PlacedOnly : RecordResult::NotPlaced; };
    if (!state_ || !IsBelievable(song))
        return placeOnly();
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!s.db.IsOpen())
        return placeOnly();

    // Forget first, committed on its own: between the rename and the commit of the new row the
    // index must not name the file with the bytes it had before.
    std::vector<SavedSong> forgotten;
    bool forgot = s.db.Execute("BEGIN IMMEDIATE") == SQLITE_OK && s.displaced.BindText(1, song.shareId)
        && s.displaced.BindText(2, song.fileName);
    bool any = false;
    int step = SQLITE_DONE;
    while (forgot && (step = s.displaced.Step()) == SQLITE_ROW) {
        any = true;
        if (auto row = ReadRow(s.displaced.Get()))
            forgotten.push_back(std::move(*row));
    }
    s.displaced.Reset();
    forgot = forgot && step == SQLITE_DONE;
    if (forgot && any) {
        forgot = s.forget.BindText(1, song.shareId) && s.forget.BindText(2, song.fileName)
            && s.forget.Step() == SQLITE_DONE;
        s.forget.Reset();
    }
    if (!forgot || s.db.Execute("COMMIT") != SQLITE_OK) {
        s.db.Execute("ROLLBACK");
        // Old rows may still name the file that place is about to replace, with other bytes or
        // for another song. The file still goes in place (the index never fails a download), and
        // an index that cannot be written is of no more use this run.
        s.Close();
        return placeOnly();
    }

    if (s.db.Execute("BEGIN IMMEDIATE") != SQLITE_OK) {
        const RecordResult result = placeOnly();
        if (result == RecordResult::NotPlaced)
            s.PutBack(forgotten);
        return result;
    }
    if (!s.Insert(song)) {
        s.db.Execute("ROLLBACK");
        const RecordResult result = placeOnly();
        if (result == RecordResult::NotPlaced)
            s.PutBack(forgotten);
        return result;
    }
    bool placed = false;
    try {
        placed = place();
    } catch (...) {
        s.db.Execute("ROLLBACK");
        s.PutBack(forgotten);
        throw;
    }
    if (!placed) {
        s.db.Execute("ROLLBACK");
        s.PutBack(forgotten);
        return RecordResult::NotPlaced;
    }
    // After a power loss the row may survive where the rename did not: the folder's entries go
    // to the disk first. A folder that cannot be flushed leaves the file unknown instead.
    if (::fsync(s.folder.Get()) != 0 || s.db.Execute("COMMIT") != SQLITE_OK) {
        s.db.Execute("ROLLBACK");
        return RecordResult::PlacedOnly;
    }
    return RecordResult::Recorded;
}

} // namespace library
