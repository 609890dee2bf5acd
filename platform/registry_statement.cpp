#include "platform/registry_statement.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace registry_internal {

namespace {

// Statements prepared before and idle now, to be run again: the same few run for each value
// read or written, and preparing one costs more than running it. Never destroyed, since the
// registry closes its database when the process ends, in no known order with this.
std::vector<sqlite3_stmt*>& idleStatements() {
    static auto* idle = new std::vector<sqlite3_stmt*>;
    return *idle;
}

} // namespace

Statement::Statement(sqlite3* db, const char* sql) {
    auto& idle = idleStatements();
    const auto found = std::find_if(idle.begin(), idle.end(), [&](sqlite3_stmt* st) {
        return sqlite3_db_handle(st) == db && std::strcmp(sqlite3_sql(st), sql) == 0;
    });
    if (found != idle.end()) {
        stmt_ = *found;
        idle.erase(found);
    } else {
        prepared_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    }
}

Statement::~Statement() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        idleStatements().push_back(stmt_);
    }
}

void closeDatabase(sqlite3*& db) {
    std::erase_if(idleStatements(), [db](sqlite3_stmt* st) { return sqlite3_db_handle(st) == db; });
    while (sqlite3_stmt* st = db ? sqlite3_next_stmt(db, nullptr) : nullptr) {
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    db = nullptr;
}

int exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int run(sqlite3* db, const char* sql) {
    Statement st(db, sql);
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) {
        rc = st.step();
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int pragmaInt(sqlite3* db, const char* sql, sqlite3_int64& value) {
    Statement st(db, sql);
    const int rc = st.step();
    if (rc == SQLITE_ROW) {
        value = st.integer(0);
        return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool stepFailed(Statement& st, int& rc) {
    const int s = st.step();
    if (s == SQLITE_ROW || s == SQLITE_DONE) {
        return false;
    }
    rc = s;
    return true;
}

} // namespace registry_internal
