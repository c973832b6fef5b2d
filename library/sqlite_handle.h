// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace library {

/// A prepared statement, finalized when its owner goes. Move-only.
class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement)
        : statement_(statement)
    {
    }
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;

    bool IsValid() const { return statement_ != nullptr; }
    sqlite3_stmt* Get() const { return statement_; }

    /// Binds a parameter (1-based); false when SQLite refuses it.
    bool BindText(int index, std::string_view value);
    bool BindInt64(int index, std::int64_t value);

    /// One step: SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    /// Makes the statement ready for new bindings and steps.
    void Reset();

private:
    sqlite3_stmt* statement_ = nullptr;
};

/// An open database connection, closed when its owner goes. Move-only. Every statement must
/// go before its connection.
class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;

    /// Opens (flags as sqlite3_open_v2 takes them). On failure the connection is not open and
    /// the SQLite result code (extended) comes back; SQLITE_OK on success.
    int Open(const std::string& path, int flags);
    bool IsOpen() const { return db_ != nullptr; }
    sqlite3* Get() const { return db_; }

    /// Runs statements that return no rows of interest; the SQLite result code.
    int Execute(const char* sql);
    /// Prepares one statement; an invalid Statement when SQLite refuses it.
    Statement Prepare(std::string_view sql);
    /// The extended result code of the last failed call on this connection.
    int LastError() const;

private:
    sqlite3* db_ = nullptr;
};

} // namespace library
