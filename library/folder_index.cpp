// SPDX-License-Identifier: MIT
#include "library/folder_index.h"

#include "library/disk_sync.h"
#include "library/sqlite_handle.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace library {
namespace {

/// How long a second program writing to the same folder is waited for before this one goes on
/// without the index. A song's row is written in well under a second; ten seconds covers a
/// slow disk without leaving the run stuck.
constexpr int BusyTimeoutMilliseconds = 10'000;

/// The most songs one commit writes: the others wait for the next, so that a song's wait for
/// its row is bounded by a few renames, not by how many threads a run has.
constexpr std::size_t MaxRecordsPerCommit = 16;

constexpr char SchemaSql[] = "CREATE TABLE songs ("
                             " share_id TEXT NOT NULL PRIMARY KEY,"
                             " uid TEXT NOT NULL,"
                             " file_name TEXT NOT NULL UNIQUE,"
                             " size INTEGER NOT NULL,"
                             " sha256 TEXT NOT NULL,"
                             " saved_at INTEGER NOT NULL,"
                             " modified_ns INTEGER NOT NULL DEFAULT 0,"
                             " inode INTEGER NOT NULL DEFAULT 0,"
                             " address TEXT NOT NULL DEFAULT '',"
                             " plain_http INTEGER NOT NULL DEFAULT 0)";

/// What the first layout lacked, added in place by the migration: the same columns, with the
/// same defaults, as a new index's table has, so both pass the one layout check.
constexpr const char* MigrateFromVersion1Sql[] = {
    "ALTER TABLE songs ADD COLUMN modified_ns INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE songs ADD COLUMN inode INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE songs ADD COLUMN address TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE songs ADD COLUMN plain_http INTEGER NOT NULL DEFAULT 0",
};

/// The table's columns as PRAGMA table_info describes them: name, declared type, NOT NULL,
/// default, place in the primary key. A table must match exactly to be this program's.
struct ColumnLayout {
    std::string_view name;
    std::string_view type;
    bool notNull;
    std::string_view defaultValue;
    int primaryKey;
};
constexpr ColumnLayout Version1Columns[] = {
    { "share_id", "TEXT", true, "", 1 },
    { "uid", "TEXT", true, "", 0 },
    { "file_name", "TEXT", true, "", 0 },
    { "size", "INTEGER", true, "", 0 },
    { "sha256", "TEXT", true, "", 0 },
    { "saved_at", "INTEGER", true, "", 0 },
};
constexpr ColumnLayout AddedInVersion2[] = {
    { "modified_ns", "INTEGER", true, "0", 0 },
    { "inode", "INTEGER", true, "0", 0 },
    { "address", "TEXT", true, "''", 0 },
    { "plain_http", "INTEGER", true, "0", 0 },
};

constexpr char ColumnsSql[]
    = "SELECT share_id, uid, file_name, size, sha256, saved_at, modified_ns, inode, address, plain_http FROM songs";

/// Why an attempt to open the index did not give a usable one.
enum class Attempt { Opened, Created, Damaged, Busy };

/// Only what says the file itself is bad sets an index aside. Anything else (a full disk, an
/// I/O error, no memory, a lock held too long, a folder that cannot be written) says nothing
/// about the file: the index is left as it is, and a later run can use it again.
bool IsDamage(int result)
{
    const int primary = result & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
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
    const auto modifiedNs = integer(6);
    const auto inode = integer(7);
    auto address = text(8);
    const auto plainHttp = integer(9);
    if (!shareId || !uid || !fileName || !size || !sha256 || !savedAt || *size < 0 || !modifiedNs || !inode
        || !address || !plainHttp)
        return std::nullopt;
    SavedSong song { .shareId = std::move(*shareId),
        .uid = std::move(*uid),
        .fileName = std::move(*fileName),
        .size = static_cast<std::uint64_t>(*size),
        .sha256 = std::move(*sha256),
        .savedAt = *savedAt,
        .modifiedNs = *modifiedNs,
        .inode = static_cast<std::uint64_t>(*inode),
        .address = std::move(*address),
        .plainHttp = *plainHttp != 0 };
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

/// Whether the songs table has exactly this program's columns (in order, with their types,
/// NOT NULL, defaults and primary key) and its two uniqueness indexes, and nothing else. A
/// table of our name laid out otherwise (no primary key, say, which would make every lookup a
/// scan of the whole table) is foreign. Reads only the schema: cheap at any size.
bool HasOurLayout(Database& db, bool withVersion2Columns, int& failure)
{
    std::vector<ColumnLayout> expected(std::begin(Version1Columns), std::end(Version1Columns));
    if (withVersion2Columns)
        expected.insert(expected.end(), std::begin(AddedInVersion2), std::end(AddedInVersion2));
    Statement columns = db.Prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('songs')");
    if (!columns.IsValid()) {
        failure = db.LastError();
        return false;
    }
    const auto textAt = [&](int column) {
        const unsigned char* bytes = sqlite3_column_text(columns.Get(), column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
    };
    std::size_t at = 0;
    int step = SQLITE_ROW;
    while ((step = columns.Step()) == SQLITE_ROW) {
        if (at == expected.size())
            return false;
        const ColumnLayout& want = expected[at++];
        if (textAt(0) != want.name || textAt(1) != want.type
            || (sqlite3_column_int(columns.Get(), 2) != 0) != want.notNull || textAt(3) != want.defaultValue
            || sqlite3_column_int(columns.Get(), 4) != want.primaryKey)
            return false;
    }
    if (step != SQLITE_DONE) {
        failure = db.LastError();
        return false;
    }
    if (at != expected.size())
        return false;
    // The primary key's and file_name's uniqueness, as SQLite makes them for the table itself.
    const auto uniques = QueryInteger(db,
        "SELECT count(*) FROM pragma_index_list('songs') WHERE \"unique\" = 1 AND origin IN ('pk', 'u')", failure);
    const auto all = QueryInteger(db, "SELECT count(*) FROM pragma_index_list('songs')", failure);
    return uniques && all && *uniques == 2 && *all == 2;
}

/// A path as an SQLite URI's path: every byte that is not plainly safe is %-escaped, so that a
/// folder named with "?" or "#" stays a path.
std::string UriPath(const std::string& path)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            uri += c;
        else
            uri += { '%', Hex[byte >> 4], Hex[byte & 0xf] };
    }
    return uri;
}

} // namespace

/// One song's RecordWhile while it waits for, or is in, a commit.
struct FolderIndex::PendingRecord {
    const SavedSong* song = nullptr;
    const std::function<bool()>* place = nullptr;
    RecordResult result = RecordResult::NotPlaced;
    /// What place threw, passed on to its own caller.
    std::exception_ptr thrown;
    /// Rows forgotten for it, put back when it is not placed.
    std::vector<SavedSong> forgotten;
    /// Its result is known (the writer's own note).
    bool settled = false;
    /// The writer is through with it (under queueMutex).
    bool done = false;
};

struct FolderIndex::State {
    Database db;
    // The folder, for flushing its entries and looking at the files rows name: a row must not
    // reach the disk before the rename of the file it names.
    Descriptor folder;
    std::string path;
    bool readOnly = false;
    Statement byShareId;
    Statement byFileName;
    Statement displaced;
    Statement forget;
    Statement insert;
    Statement restore;
    Statement all;
    // One connection and its statements serve every thread of the run.
    std::mutex mutex;
    // Why the index stopped being usable during the run; empty while it is.
    std::string problem;
    // Records waiting for the writer, and whether a thread is writing some now. Taken before
    // mutex, never while holding it.
    mutable std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<PendingRecord*> queue;
    bool writing = false;
    // Songs announced and not yet through with their records, and how long a commit waits
    // for them.
    std::size_t ahead = 0;
    std::chrono::milliseconds commitWait = MaxCommitWait;

    /// Opens the index at path, sets it up and checks it. On Damaged or Busy nothing is open and
    /// failure holds SQLite's code.
    Attempt Connect(int& failure);
    /// Prepares the statements; firstLayout: a table of the first layout read as it is.
    bool Prepare(bool firstLayout);
    /// The first row a statement (already bound) gives that passes the checks.
    std::optional<SavedSong> FirstBelievable(Statement& statement, std::string_view expected, int column);
    bool Insert(Statement& statement, const SavedSong& song);
    /// Puts rows back in a transaction of their own.
    void PutBack(const std::vector<SavedSong>& songs);
    /// Puts rows back inside the open transaction, unless their share id or name is taken.
    void Restore(const std::vector<SavedSong>& songs);
    /// Writes the records (mutex held): rounds of a transaction that forgets the rows in their
    /// way and one that names their files, until each is settled.
    void WriteBatch(const std::vector<PendingRecord*>& batch);
    /// One round over the first records; how many it settled (at least one).
    std::size_t WriteRound(std::span<PendingRecord* const> records);
    /// Runs a record's place with nothing recorded.
    void PlaceOnly(PendingRecord& record);
    bool RowsInTheWay(const SavedSong& song, std::vector<SavedSong>& rows);
    /// Whether a row for the song's share id names a file that is there.
    bool SavedMeanwhile(const SavedSong& song, const std::vector<SavedSong>& rows) const;
    /// Rolls the open transaction back and takes note of why.
    void Fail();
    /// After a rollback of a round: what its settled records had written went with it.
    void AfterRollback(std::span<PendingRecord* const> records);
    /// Takes note of a failed step: a report of damage is checked in full, and a damaged index
    /// is closed and set aside; any other failure leaves it as it is.
    void NoteFailure(int result);
    void Close()
    {
        byShareId = {};
        byFileName = {};
        displaced = {};
        forget = {};
        insert = {};
        restore = {};
        all = {};
        db = {};
    }
};

Attempt FolderIndex::State::Connect(int& failure)
{
    failure = SQLITE_OK;
    const auto fail = [&](int result) {
        failure = result;
        Close();
        // Our statements here are fixed and sound, so SQLite's plain error means the file
        // itself cannot be read as a database (a schema format it does not know answers
        // "unsupported file format" so): it is no index of ours, like a damaged one.
        return IsDamage(result) || (result & 0xff) == SQLITE_ERROR ? Attempt::Damaged : Attempt::Busy;
    };
    // A folder that cannot be written is read as it is: its songs are still known, nothing is
    // changed, and no log or shared memory file is needed beside the index.
    const int opened = readOnly
        ? db.Open(UriPath(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW)
        // A link in place of the index must not make us write where it points.
        : db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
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
    if (::stat(path.c_str(), &atPath) == 0
        && ::fstatat(folder.Get(), IndexFileName, &inFolder, AT_SYMLINK_NOFOLLOW) == 0 && !SameFile(atPath, inFolder))
        return fail(SQLITE_BUSY);

    // Reading the layout version reads the file's header: a file that is no database fails here.
    const auto version = QueryInteger(db, "PRAGMA user_version", failure);
    if (!version)
        return fail(failure);
    if (!readOnly) {
        // WAL: a reader never waits for the writer, and a kill mid-commit leaves the last
        // committed state. FULL: every commit reaches the disk, so after a power loss the index
        // still knows the songs it named (a forgotten row would make its file unknown, and the
        // song would come back as a second copy).
        if (db.Execute("PRAGMA journal_mode=WAL") != SQLITE_OK)
            return fail(db.LastError());
        if (db.Execute("PRAGMA synchronous=FULL") != SQLITE_OK)
            return fail(db.LastError());
    }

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
    if ((*version == 0 || *version == 1) && !readOnly) {
        // A new file, one another program is making at this moment, or one of the first layout
        // another program may be bringing up to date: IMMEDIATE takes the write lock, so only
        // one of them changes it.
        if (db.Execute("BEGIN IMMEDIATE") != SQLITE_OK)
            return fail(db.LastError());
        const auto rollback = [&](int result) {
            db.Execute("ROLLBACK");
            return fail(result);
        };
        const auto again = QueryInteger(db, "PRAGMA user_version", failure);
        const auto tables = QueryInteger(db, "SELECT count(*) FROM sqlite_schema", failure);
        if (!again || !tables)
            return rollback(failure);
        const std::string setVersion = "PRAGMA user_version = " + std::to_string(SchemaVersion);
        if (*again == 0) {
            if (*tables != 0)
                return rollback(SQLITE_NOTADB);
            if (db.Execute(SchemaSql) != SQLITE_OK || db.Execute(setVersion.c_str()) != SQLITE_OK)
                return rollback(db.LastError());
            attempt = Attempt::Created;
        } else if (*again == 1) {
            if (!HasOurLayout(db, false, failure))
                return rollback(failure != SQLITE_OK ? failure : SQLITE_NOTADB);
            // Opening checks a header, not the pages below it. An index of the first layout is
            // brought up to date once, so that is when it is read whole: damage there (a lookup
            // index that misses rows the table holds) would otherwise be carried over, and a
            // song recorded into it could not be found again by its share id.
            if (!PassesIntegrityCheck(db, failure))
                return rollback(failure != SQLITE_OK ? failure : SQLITE_CORRUPT);
            for (const char* step : MigrateFromVersion1Sql) {
                if (db.Execute(step) != SQLITE_OK)
                    return rollback(db.LastError());
            }
            if (db.Execute(setVersion.c_str()) != SQLITE_OK)
                return rollback(db.LastError());
        } else if (*again != SchemaVersion) {
            return rollback(SQLITE_NOTADB);
        }
        if (db.Execute("COMMIT") != SQLITE_OK)
            return rollback(db.LastError());
    } else if (*version != SchemaVersion && !(readOnly && *version == 1)) {
        return fail(SQLITE_NOTADB);
    }
    const bool version2 = !(readOnly && *version == 1);
    if (!HasOurLayout(db, version2, failure))
        return fail(failure != SQLITE_OK && !IsDamage(failure) ? failure : SQLITE_NOTADB);
    // A table of the first layout read as it is has none of the later columns: they read as
    // their defaults.
    if (!Prepare(!version2))
        return fail(SQLITE_NOTADB);
    return attempt;
}
bool FolderIndex::State::Prepare(bool firstLayout)
{
    const std::string columns = firstLayout
        ? "SELECT share_id, uid, file_name, size, sha256, saved_at, 0, 0, '', 0 FROM songs"
        : ColumnsSql;
    byShareId = db.Prepare(columns + " WHERE share_id = ?1");
    byFileName = db.Prepare(columns + " WHERE file_name = ?1");
    all = db.Prepare(columns);
    const bool reads = byShareId.IsValid() && byFileName.IsValid() && all.IsValid();
    if (readOnly)
        return reads;
    displaced = db.Prepare(columns + " WHERE share_id = ?1 OR file_name = ?2");
    forget = db.Prepare("DELETE FROM songs WHERE share_id = ?1");
    const std::string values = " INTO songs (share_id, uid, file_name, size, sha256, saved_at, modified_ns, inode,"
                               " address, plain_http) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
    insert = db.Prepare("INSERT OR REPLACE" + values);
    restore = db.Prepare("INSERT OR IGNORE" + values);
    return reads && displaced.IsValid() && forget.IsValid() && insert.IsValid() && restore.IsValid();
}

std::optional<SavedSong> FolderIndex::State::FirstBelievable(
    Statement& statement, std::string_view expected, int column)
{
    std::optional<SavedSong> found;
    int step = SQLITE_ROW;
    while (!found && (step = statement.Step()) == SQLITE_ROW) {
        found = ReadRow(statement.Get());
        // A damaged index may hand back a row that does not match what was asked.
        if (found && (column == 0 ? found->shareId : found->fileName) != expected)
            found.reset();
    }
    statement.Reset();
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        NoteFailure(step);
    return found;
}

bool FolderIndex::State::Insert(Statement& insert, const SavedSong& song)
{
    const bool bound = insert.BindText(1, song.shareId) && insert.BindText(2, song.uid)
        && insert.BindText(3, song.fileName) && insert.BindInt64(4, static_cast<std::int64_t>(song.size))
        && insert.BindText(5, song.sha256) && insert.BindInt64(6, song.savedAt) && insert.BindInt64(7, song.modifiedNs)
        && insert.BindInt64(8, static_cast<std::int64_t>(song.inode)) && insert.BindText(9, song.address)
        && insert.BindInt64(10, song.plainHttp ? 1 : 0);
    const int step = bound ? insert.Step() : SQLITE_MISUSE;
    insert.Reset();
    if (step != SQLITE_DONE)
        NoteFailure(step);
    return step == SQLITE_DONE;
}

void FolderIndex::State::PutBack(const std::vector<SavedSong>& songs)
{
    if (songs.empty() || db.Execute("BEGIN IMMEDIATE") != SQLITE_OK)
        return;
    for (const SavedSong& song : songs) {
        if (!Insert(insert, song)) {
            db.Execute("ROLLBACK");
            return;
        }
    }
    if (db.Execute("COMMIT") != SQLITE_OK)
        db.Execute("ROLLBACK");
}

void FolderIndex::State::Restore(const std::vector<SavedSong>& songs)
{
    // Within the round's transaction: a row that another record of the round has taken the
    // place of since stays that record's.
    for (const SavedSong& song : songs)
        Insert(restore, song);
}

void FolderIndex::State::NoteFailure(int result)
{
    if (!db.IsOpen())
        return;
    if (!IsDamage(result)) {
        problem = sqlite3_errstr(result);
        return;
    }
    // SQLite reports damage as it meets it; opening checked only the header and the layout, so
    // the full check runs now, once.
    int failure = SQLITE_OK;
    if (PassesIntegrityCheck(db, failure) || !IsDamage(failure))
        return;
    problem = sqlite3_errstr(result);
    Close();
    if (!readOnly)
        SetAside(folder.Get());
}

FolderIndex::FolderIndex() = default;
FolderIndex::~FolderIndex() = default;
FolderIndex::FolderIndex(FolderIndex&& other) noexcept = default;
FolderIndex& FolderIndex::operator=(FolderIndex&& other) noexcept = default;

FolderIndex FolderIndex::Open(int folderFd, const std::filesystem::path& folderPath)
{
    FolderIndex index;
    if (folderFd < 0) {
        index.problem_ = "no folder";
        return index;
    }
    const std::string folder = FolderPathOf(folderFd, folderPath);
    if (folder.empty()) {
        index.problem_ = "the folder cannot be found";
        return index;
    }

    auto state = std::make_unique<State>();
    state->path = folder + (folder.back() == '/' ? "" : "/") + IndexFileName;
    state->folder = Descriptor(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    state->readOnly = ::faccessat(folderFd, ".", W_OK, AT_EACCESS) != 0;
    if (state->readOnly) {
        // Nothing to read in a folder that has no index and cannot be given one.
        struct stat existing { };
        if (::fstatat(folderFd, IndexFileName, &existing, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(existing.st_mode)) {
            index.problem_ = "the folder cannot be written";
            return index;
        }
    }
    int failure = SQLITE_OK;
    // A link, a folder or a pipe in the index's place is no index of ours; setting it aside
    // renames the entry itself, never what a link points to.
    struct stat entry { };
    const bool notAFile = ::fstatat(folderFd, IndexFileName, &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(entry.st_mode);
    Attempt attempt = notAFile ? Attempt::Damaged : state->Connect(failure);
    if (attempt == Attempt::Damaged && !state->readOnly) {
        if (!SetAside(folderFd)) {
            index.problem_ = "a damaged index cannot be set aside";
            return index;
        }
        attempt = state->Connect(failure);
        // Opened too: another program may have made the new index in between.
        if (attempt == Attempt::Created || attempt == Attempt::Opened)
            index.outcome_ = OpenOutcome::Rebuilt;
    } else if (attempt == Attempt::Opened || attempt == Attempt::Created) {
        index.outcome_ = state->readOnly ? OpenOutcome::ReadOnly
            : attempt == Attempt::Opened ? OpenOutcome::Opened
                                         : OpenOutcome::Created;
    }
    if (index.outcome_ == OpenOutcome::Unusable) {
        index.problem_ = sqlite3_errstr(failure);
        return index;
    }
    index.state_ = std::move(state);
    return index;
}

FolderIndex FolderIndex::OpenExisting(const std::filesystem::path& folderPath)
{
    FolderIndex index;
    if (folderPath.empty() || folderPath.is_relative()) {
        index.problem_ = "no folder";
        return index;
    }
    const Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        index.problem_ = "the folder cannot be opened";
        return index;
    }
    struct stat existing { };
    if (::fstatat(folder.Get(), IndexFileName, &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        index.problem_ = "the folder has no index";
        return index;
    }
    return Open(folder.Get(), folderPath);
}

std::string FolderIndex::Problem() const
{
    if (!state_)
        return problem_;
    std::lock_guard lock(state_->mutex);
    return state_->problem;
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

std::optional<SavedSong> FolderIndex::FindWhole(std::string_view shareId) const
{
    std::optional<SavedSong> song = FindByShareId(shareId);
    // The folder's descriptor is set at open and never changes: no lock is needed to look.
    if (song && CheckSaved(state_->folder.Get(), *song) != SavedState::AsPlaced)
        song.reset();
    return song;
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

FolderIndex::SongAhead FolderIndex::AnnounceSong()
{
    SongAhead token;
    if (!state_)
        return token;
    const std::lock_guard lock(state_->queueMutex);
    ++state_->ahead;
    token.state_ = state_.get();
    return token;
}

void FolderIndex::SetCommitWait(std::chrono::milliseconds wait)
{
    if (!state_)
        return;
    const std::lock_guard lock(state_->queueMutex);
    state_->commitWait = wait;
}

FolderIndex::SongAhead::~SongAhead()
{
    if (state_ == nullptr)
        return;
    const std::lock_guard lock(state_->queueMutex);
    --state_->ahead;
    state_->queueChanged.notify_all();
}

FolderIndex::SongAhead::SongAhead(SongAhead&& other) noexcept
    : state_(std::exchange(other.state_, nullptr))
{
}

FolderIndex::SongAhead& FolderIndex::SongAhead::operator=(SongAhead&& other) noexcept
{
    if (this != &other) {
        SongAhead gone(std::move(*this));
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

std::size_t FolderIndex::PendingRecords() const
{
    if (!state_)
        return 0;
    const std::lock_guard lock(state_->queueMutex);
    return state_->queue.size();
}

RecordResult FolderIndex::RecordWhile(const SavedSong& song, const std::function<bool()>& place)
{
    if (!state_ || !IsBelievable(song))
        return place() ? RecordResult::PlacedOnly : RecordResult::NotPlaced;
    State& s = *state_;
    PendingRecord record;
    record.song = &song;
    record.place = &place;
    std::unique_lock queueLock(s.queueMutex);
    s.queue.push_back(&record);
    s.queueChanged.notify_all();
    // Whoever finds no writer at work becomes it and writes what waits, its own record among
    // it or not; the others wait for their records to be written.
    while (!record.done) {
        if (s.writing) {
            s.queueChanged.wait(queueLock);
            continue;
        }
        s.writing = true;
        // Songs announced but not queued yet are a flush away: a moment's wait lets them share
        // this commit rather than each wait for one of their own.
        const auto waitUntil = std::chrono::steady_clock::now() + s.commitWait;
        while (s.queue.size() < std::min(s.ahead, MaxRecordsPerCommit)
            && s.queueChanged.wait_until(queueLock, waitUntil) == std::cv_status::no_timeout) { }
        const std::size_t count = std::min(s.queue.size(), MaxRecordsPerCommit);
        std::vector<PendingRecord*> batch(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(count));
        s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(count));
        queueLock.unlock();
        try {
            const std::lock_guard lock(s.mutex);
            s.WriteBatch(batch);
        } catch (...) {
            // Only running out of memory gets here; each record not written yet says so.
            for (PendingRecord* waiting : batch) {
                if (!waiting->settled)
                    waiting->thrown = std::current_exception();
            }
        }
        queueLock.lock();
        for (PendingRecord* written : batch)
            written->done = true;
        s.writing = false;
        s.queueChanged.notify_all();
    }
    queueLock.unlock();
    if (record.thrown)
        std::rethrow_exception(record.thrown);
    return record.result;
}

void FolderIndex::State::WriteBatch(const std::vector<PendingRecord*>& batch)
{
    std::span<PendingRecord* const> rest(batch);
    while (!rest.empty())
        rest = rest.subspan(WriteRound(rest));
}

void FolderIndex::State::PlaceOnly(PendingRecord& record)
{
    try {
        record.result = (*record.place)() ? RecordResult::PlacedOnly : RecordResult::NotPlaced;
    } catch (...) {
        record.thrown = std::current_exception();
    }
    record.settled = true;
}

bool FolderIndex::State::RowsInTheWay(const SavedSong& song, std::vector<SavedSong>& rows)
{
    rows.clear();
    if (!displaced.BindText(1, song.shareId) || !displaced.BindText(2, song.fileName))
        return false;
    int step = SQLITE_ROW;
    while ((step = displaced.Step()) == SQLITE_ROW) {
        if (auto row = ReadRow(displaced.Get()))
            rows.push_back(std::move(*row));
    }
    displaced.Reset();
    return step == SQLITE_DONE;
}

bool FolderIndex::State::SavedMeanwhile(const SavedSong& song, const std::vector<SavedSong>& rows) const
{
    return std::any_of(rows.begin(), rows.end(),
        [&](const SavedSong& row) { return row.shareId == song.shareId && StillSaved(folder.Get(), row); });
}

void FolderIndex::State::Fail()
{
    const int result = db.LastError();
    db.Execute("ROLLBACK");
    NoteFailure(result);
}

void FolderIndex::State::AfterRollback(std::span<PendingRecord* const> records)
{
    for (PendingRecord* record : records) {
        if (!record->settled)
            continue;
        // Its file is in place, but the row naming it went with the transaction.
        if (record->result == RecordResult::Recorded)
            record->result = RecordResult::PlacedOnly;
        // What it forgot was put back inside the transaction, and went with it too.
        else
            PutBack(record->forgotten);
    }
}

std::size_t FolderIndex::State::WriteRound(std::span<PendingRecord* const> records)
{
    if (!db.IsOpen() || readOnly) {
        for (PendingRecord* record : records)
            PlaceOnly(*record);
        return records.size();
    }
    const auto placeRest = [&](std::span<PendingRecord* const> rest) {
        for (PendingRecord* record : rest) {
            if (record->settled)
                continue;
            PlaceOnly(*record);
            if (record->result == RecordResult::NotPlaced)
                PutBack(record->forgotten);
        }
        return records.size();
    };

    // Rows naming a file that is gone are forgotten first, committed on their own: between the
    // rename and the commit of the new rows the index must never name a new file for another
    // song. A row whose file is still there stays; the rename will then find its name taken.
    std::vector<SavedSong> rows;
    if (db.Execute("BEGIN IMMEDIATE") != SQLITE_OK) {
        Fail();
        return placeRest(records);
    }
    bool forgetting = false;
    for (PendingRecord* record : records) {
        if (!RowsInTheWay(*record->song, rows)) {
            Fail();
            return placeRest(records);
        }
        if (SavedMeanwhile(*record->song, rows)) {
            record->result = RecordResult::SavedElsewhere;
            record->settled = true;
            continue;
        }
        for (SavedSong& row : rows) {
            if (StillSaved(folder.Get(), row))
                continue;
            const bool forgot = forget.BindText(1, row.shareId) && forget.Step() == SQLITE_DONE;
            forget.Reset();
            if (!forgot) {
                Fail();
                return placeRest(records);
            }
            // A row two records had in their way is forgotten, and put back, once.
            if (sqlite3_changes(db.Get()) > 0) {
                record->forgotten.push_back(std::move(row));
                forgetting = true;
            }
        }
    }
    if (forgetting)
        NoteSync(SyncTarget::IndexCommit);
    if (db.Execute("COMMIT") != SQLITE_OK) {
        Fail();
        return placeRest(records);
    }

    // Another program may have saved a song between the two transactions: the look is repeated
    // under the write lock that covers the renames. Each record has a savepoint of its own, so
    // that one whose place fails leaves the others' rows in the transaction.
    if (db.Execute("BEGIN IMMEDIATE") != SQLITE_OK) {
        Fail();
        return placeRest(records);
    }
    bool placedAny = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        PendingRecord& record = *records[i];
        if (record.settled)
            continue;
        if (db.Execute("SAVEPOINT song") != SQLITE_OK || !RowsInTheWay(*record.song, rows)) {
            Fail();
            AfterRollback(records.first(i));
            placeRest(records.subspan(i, 1));
            return i + 1;
        }
        if (SavedMeanwhile(*record.song, rows)) {
            db.Execute("ROLLBACK TO song");
            db.Execute("RELEASE song");
            Restore(record.forgotten);
            record.result = RecordResult::SavedElsewhere;
            record.settled = true;
            continue;
        }
        if (!Insert(insert, *record.song)) {
            Fail();
            AfterRollback(records.first(i));
            placeRest(records.subspan(i, 1));
            return i + 1;
        }
        bool placed = false;
        try {
            placed = (*record.place)();
        } catch (...) {
            record.thrown = std::current_exception();
        }
        record.settled = true;
        if (!placed) {
            db.Execute("ROLLBACK TO song");
            db.Execute("RELEASE song");
            Restore(record.forgotten);
            record.result = RecordResult::NotPlaced;
            continue;
        }
        db.Execute("RELEASE song");
        record.result = RecordResult::Recorded;
        placedAny = true;
    }
    // After a power loss the rows may survive where the renames did not: the folder's entries
    // go to the disk first, once for every song of the round. A folder that cannot be flushed
    // leaves the files unknown instead.
    if (placedAny && SyncToDisk(folder.Get(), SyncTarget::Folder) != 0) {
        Fail();
        AfterRollback(records);
        return records.size();
    }
    if (placedAny)
        NoteSync(SyncTarget::IndexCommit);
    if (db.Execute("COMMIT") != SQLITE_OK) {
        Fail();
        AfterRollback(records);
    }
    return records.size();
}

} // namespace library
