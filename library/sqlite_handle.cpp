// SPDX-License-Identifier: MIT
#include "library/sqlite_handle.h"

#include <sqlite3.h>

#include <utility>

namespace library {

Statement::~Statement()
{
    // A default or moved-from statement holds null, which sqlite3_finalize takes as a harmless
    // no-op.
    sqlite3_finalize(statement_);
}

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Without this check a self-move would finalize the statement and then keep the dangling
    // pointer.
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

bool Statement::BindText(int index, std::string_view value)
{
    // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's view may go at once.
    return sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT)
        == SQLITE_OK;
}

bool Statement::BindInt64(int index, std::int64_t value)
{
    return sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
}

int Statement::Step()
{
    return sqlite3_step(statement_);
}

void Statement::Reset()
{
    // sqlite3_reset keeps bound values, so clearing the bindings sets every parameter back to NULL
    // before the next use.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

Database::~Database()
{
    sqlite3_close_v2(db_);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

int Database::Open(const std::string& path, int flags)
{
    // Opening again drops any earlier connection first, so a failed Open leaves this object
    // closed, not on the old database.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &opened, flags, nullptr);
    if (result != SQLITE_OK) {
        // SQLite hands back a connection even when opening fails, only to carry the message.
        const int extended = opened ? sqlite3_extended_errcode(opened) : result;
        sqlite3_close_v2(opened);
        return extended;
    }
    // With extended codes on, every later error on this connection, as LastError reads it, carries
    // its extended code.
    sqlite3_extended_result_codes(opened, 1);
    db_ = opened;
    return SQLITE_OK;
}

int Database::Execute(const char* sql)
{
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

Statement Database::Prepare(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    // Only the first statement in sql is prepared; the rest is ignored. Empty or comment-only sql
    // succeeds with a null statement, which also yields an invalid Statement.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return Statement();
    }
    return Statement(statement);
}

int Database::LastError() const
{
    // With no connection open there is nothing to ask, so SQLITE_MISUSE comes back.
    return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE;
}

} // namespace library
