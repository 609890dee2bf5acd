#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

// The SQLite statements of the registry store, each prepared once per database and run again.
namespace registry_internal {

// One statement while it runs.
class Statement {
public:
    // Takes an idle statement of the same text on the same database, else prepares one.
    Statement(sqlite3* db, const char* sql);
    // Leaves the statement idle, to be taken again.
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int i, sqlite3_int64 v) { sqlite3_bind_int64(stmt_, i, v); }
    void bind(int i, std::string_view bytes) {
        // A null pointer would bind SQL NULL; an empty value is an empty blob.
        sqlite3_bind_blob64(stmt_, i, bytes.data() ? bytes.data() : "", bytes.size(),
                            SQLITE_TRANSIENT);
    }
    // SQLITE_ROW, SQLITE_DONE or the error.
    int step() { return stmt_ ? sqlite3_step(stmt_) : prepared_; }
    sqlite3_int64 integer(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string bytes(int col) {
        const void* p = sqlite3_column_blob(stmt_, col);
        const int n = sqlite3_column_bytes(stmt_, col);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int prepared_ = SQLITE_OK;
};

// Finalises every statement of the database, idle or not, and closes it.
void closeDatabase(sqlite3*& db);
int exec(sqlite3* db, const char* sql);
// One statement, run to its end.
int run(sqlite3* db, const char* sql);
int pragmaInt(sqlite3* db, const char* sql, sqlite3_int64& value);
// A failed step inside a write transaction: its result goes to rc.
bool stepFailed(Statement& st, int& rc);

} // namespace registry_internal
