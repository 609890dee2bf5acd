/*
 * Ends a RegistryBatch: nested batches only count down, and the outermost commits the transaction
 * batchWrite began, or reports the failure recorded.
 */
#include "platform/registry_transaction.h"

#include <utility>

using namespace registry_internal;

RegistryBatch::RegistryBatch() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ++r.batches;
}

RegistryBatch::~RegistryBatch() {
    Commit();
}

LONG RegistryBatch::Commit() {
    // A batch ends once, so the destructor's Commit after an explicit one answers success.
    if (!std::exchange(open_, false)) {
        return ERROR_SUCCESS;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // An inner batch returns the failure recorded so far without committing.
    if (--r.batches > 0) {
        return r.batchFailure;
    }
    LONG answer = std::exchange(r.batchFailure, ERROR_SUCCESS);
    if (!std::exchange(r.batchBegun, false)) {
        return answer;
    }
    if (const int rc = run(r.db, "COMMIT"); rc != SQLITE_OK) {
        answer = failure(r, rc, true);
        if (!sqlite3_get_autocommit(r.db)) {
            run(r.db, "ROLLBACK"); // a commit that found the file busy leaves it open
        }
    } else {
        writeThrough(r);
    }
    return answer;
}
