#pragma once

#include "platform/registry_file.h"
#include "platform/registry_statement.h"

// The registry store's write transactions: each write one of its own, or a part of the
// RegistryBatch that is under way.
namespace registry_internal {

// Inside a batch: body joins its transaction, the first write beginning it. A refusal of body's
// own undoes what body did; a failure of the database ends the batch.
template <typename Body> LONG batchWrite(Registry& r, Body body) {
    if (r.batchFailure != ERROR_SUCCESS) {
        return r.batchFailure;
    }
    int rc = SQLITE_OK;
    if (!r.batchBegun) {
        rc = run(r.db, "BEGIN IMMEDIATE");
        r.batchBegun = rc == SQLITE_OK;
    }
    if (rc == SQLITE_OK) {
        rc = run(r.db, "SAVEPOINT write");
    }
    LONG answer = ERROR_SUCCESS;
    if (rc == SQLITE_OK) {
        answer = body(rc);
    }
    if (rc != SQLITE_OK) {
        r.batchFailure = failure(r, rc, true);
        if (!sqlite3_get_autocommit(r.db)) {
            run(r.db, "ROLLBACK");
        }
        r.batchBegun = false;
        return r.batchFailure;
    }
    if (answer != ERROR_SUCCESS) {
        run(r.db, "ROLLBACK TO write");
    }
    run(r.db, "RELEASE write");
    return answer;
}

// Runs body as one write transaction, or as part of the batch's; body answers ERROR_SUCCESS to
// have it committed, and reports a database failure through its sqlite result.
template <typename Body> LONG writeTransaction(Registry& r, Body body) {
    if (r.batches > 0) {
        return batchWrite(r, body);
    }
    int rc = run(r.db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        return failure(r, rc, true);
    }
    rc = SQLITE_OK;
    LONG answer = body(rc);
    if (rc == SQLITE_OK && answer == ERROR_SUCCESS) {
        rc = run(r.db, "COMMIT");
    }
    if (rc != SQLITE_OK) {
        answer = failure(r, rc, true);
    }
    if (answer != ERROR_SUCCESS) {
        run(r.db, "ROLLBACK");
    } else {
        writeThrough(r);
    }
    return answer;
}

} // namespace registry_internal
