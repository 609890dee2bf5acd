/*
 * Implements the ANSI registry calls over the SQLite store: keys are rows of keys addressed by
 * hive and path, and values are rows of vals keyed by their folded name. Each call takes the
 * store's mutex, turns its HKEY into a KeyRef with resolve, then opens the store through
 * ensureOpen. When the store cannot be used, reads answer as if it were empty, and writes are
 * refused through writeRefusal. Writes run inside writeTransaction. Handles are entries of the
 * registry's handle map, issued by newHandle and dropped by RegCloseKey.
 */
#include "platform/registry.h"

#include "platform/registry_file.h"
#include "platform/registry_names.h"
#include "platform/registry_statement.h"
#include "platform/registry_transaction.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using namespace registry_internal;

namespace {

// Predefined hives need no map entry: a hive's index is its offset from kFirstHive, and its path
// is empty, the root. Any other handle must be one that newHandle issued and RegCloseKey has not
// yet dropped.
LONG resolve(Registry& r, HKEY h, KeyRef& key) {
    if (isHive(h)) {
        key = KeyRef{static_cast<int>(h - kFirstHive), std::string()};
        return ERROR_SUCCESS;
    }
    const auto it = r.handles.find(h);
    if (it == r.handles.end()) {
        return ERROR_INVALID_HANDLE;
    }
    key = it->second;
    return ERROR_SUCCESS;
}

HKEY newHandle(Registry& r, const KeyRef& key) {
    // Numbers in the predefined hive range are skipped, so that a handle never resolves as a hive.
    if (r.nextHandle >= kFirstHive && r.nextHandle < kHiveEnd) {
        r.nextHandle = kHiveEnd;
    }
    const HKEY h = r.nextHandle;
    // Handles advance by 4. Each handle holds its own copy of the KeyRef, so it still resolves
    // after its key is deleted; the existence checks inside writes catch that case.
    r.nextHandle += 4;
    r.handles[h] = key;
    return h;
}

// Whether the key exists; the hive's root always does.
int keyExists(sqlite3* db, const KeyRef& key, bool& exists) {
    exists = true;
    if (key.path.empty()) {
        return SQLITE_OK;
    }
    Statement st(db, "SELECT 1 FROM keys WHERE hive = ?1 AND path = ?2");
    st.bind(1, key.hive);
    st.bind(2, key.path);
    const int rc = st.step();
    exists = rc == SQLITE_ROW;
    // A missing row is an answer, not a failure: both SQLITE_ROW and SQLITE_DONE give SQLITE_OK,
    // with exists set accordingly.
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Without cbData nothing is written. With cbData but no data, only the size is reported. A buffer
// that is too small gets the needed size and ERROR_MORE_DATA, and nothing is copied.
LONG copyOut(const std::string& value, BYTE* data, DWORD* cbData) {
    if (!cbData) {
        return ERROR_SUCCESS;
    }
    const auto size = static_cast<DWORD>(value.size());
    if (data) {
        if (*cbData < size) {
            *cbData = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, value.data(), size);
    }
    *cbData = size;
    return ERROR_SUCCESS;
}

// Opens or creates (with its missing parents) the key subKey below hKey.
LONG openKey(HKEY hKey, const char* subKey, HKEY* result, bool create) {
    if (!result) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = 0;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    KeyRef base;
    if (const LONG e = resolve(r, hKey, base)) {
        return e;
    }
    std::vector<std::string> names;
    if (!splitPath(subKey, names)) {
        return ERROR_BAD_PATHNAME;
    }
    // An empty subKey opens hKey itself: a hive is returned as it is, while any other key gets a
    // second handle of its own that must be closed separately.
    if (names.empty()) {
        *result = isHive(hKey) ? hKey : newHandle(r, base);
        return ERROR_SUCCESS;
    }
    const State s = ensureOpen(r);
    KeyRef target = base;
    for (const auto& name : names) {
        target.path = childPath(target.path, name);
    }
    LONG answer = ERROR_SUCCESS;
    // Opening never writes, and a store that cannot be used has no keys to find.
    if (!create) {
        if (s != State::Ready) {
            return ERROR_FILE_NOT_FOUND;
        }
        bool exists = false;
        if (const int rc = keyExists(r.db, target, exists)) {
            return failure(r, rc, false);
        }
        answer = exists ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    } else if (s != State::Ready) {
        return writeRefusal(s);
    } else if (bool exists = false; keyExists(r.db, target, exists) == SQLITE_OK && exists) {
        // Most saves open a key that is there already: no write for them.
        answer = ERROR_SUCCESS;
    } else {
        // The check above ran outside the transaction, so the base key is checked again inside it.
        // Another handle may have deleted the base meanwhile, and the inserts would then add
        // children below a missing key.
        answer = writeTransaction(r, [&](int& rc) {
            bool exists = false;
            if ((rc = keyExists(r.db, base, exists)) != SQLITE_OK || !exists) {
                return ERROR_KEY_DELETED;
            }
            std::string path = base.path;
            for (const auto& name : names) {
                // INSERT OR IGNORE leaves parents that exist already untouched, so only the
                // missing levels of the path are added, each one recording its parent's path.
                Statement st(r.db, "INSERT OR IGNORE INTO keys(hive, path, parent, name)"
                                   " VALUES(?1, ?2, ?3, ?4)");
                const std::string child = childPath(path, name);
                st.bind(1, base.hive);
                st.bind(2, child);
                st.bind(3, path);
                st.bind(4, name);
                if (stepFailed(st, rc)) {
                    return ERROR_CANTWRITE;
                }
                path = child;
            }
            return ERROR_SUCCESS;
        });
    }
    // A handle is made only on success; on failure *result stays 0.
    if (answer == ERROR_SUCCESS) {
        *result = newHandle(r, target);
    }
    return answer;
}

} // namespace

LONG RegCreateKeyA(HKEY hKey, const char* subKey, HKEY* result) {
    return openKey(hKey, subKey, result, true);
}

LONG RegOpenKeyA(HKEY hKey, const char* subKey, HKEY* result) {
    return openKey(hKey, subKey, result, false);
}

LONG RegQueryValueExA(HKEY hKey, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* cbData) {
    // Data without cbData gives no way to know the buffer's size.
    if (reserved || (data && !cbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    KeyRef key;
    if (const LONG e = resolve(r, hKey, key)) {
        return e;
    }
    // A store that cannot be used reads as one holding no values.
    if (ensureOpen(r) != State::Ready) {
        return ERROR_FILE_NOT_FOUND;
    }
    Statement st(r.db, "SELECT type, data FROM vals WHERE hive = ?1 AND key = ?2 AND folded = ?3");
    st.bind(1, key.hive);
    st.bind(2, key.path);
    st.bind(3, fold(text(valueName)));
    const int rc = st.step();
    if (rc == SQLITE_DONE) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return failure(r, rc, false);
    }
    // type is set even when copyOut then answers ERROR_MORE_DATA.
    if (type) {
        *type = static_cast<DWORD>(st.integer(0));
    }
    return copyOut(st.bytes(1), data, cbData);
}

LONG RegSetValueExA(HKEY hKey, const char* valueName, DWORD /*reserved*/, DWORD type,
                    const BYTE* data, DWORD cbData) {
    // A null data pointer is accepted only with cbData zero, and it is stored as empty data.
    if (!data && cbData) {
        return ERROR_INVALID_PARAMETER;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    KeyRef key;
    if (const LONG e = resolve(r, hKey, key)) {
        return e;
    }
    if (const State s = ensureOpen(r); s != State::Ready) {
        return writeRefusal(s);
    }
    const std::string_view name = text(valueName);
    const std::string_view bytes(reinterpret_cast<const char*>(data), data ? cbData : 0);
    return writeTransaction(r, [&](int& rc) {
        bool exists = false;
        // The key is checked inside the transaction, because a handle can outlive its key.
        if ((rc = keyExists(r.db, key, exists)) != SQLITE_OK || !exists) {
            return ERROR_KEY_DELETED;
        }
        // A value set again keeps its place and the spelling of its name. One set to what it
        // holds already is left untouched: most of a dialog's save are such, and what is not
        // written cannot be lost.
        Statement st(r.db, "INSERT INTO vals(hive, key, folded, name, type, data)"
                           " VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(hive, key, folded)"
                           " DO UPDATE SET type = excluded.type, data = excluded.data"
                           " WHERE type IS NOT excluded.type OR data IS NOT excluded.data");
        st.bind(1, key.hive);
        st.bind(2, key.path);
        st.bind(3, fold(name));
        st.bind(4, name);
        st.bind(5, static_cast<sqlite3_int64>(type));
        st.bind(6, bytes);
        return stepFailed(st, rc) ? ERROR_CANTWRITE : ERROR_SUCCESS;
    });
}

LONG RegDeleteValueA(HKEY hKey, const char* valueName) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    KeyRef key;
    if (const LONG e = resolve(r, hKey, key)) {
        return e;
    }
    if (const State s = ensureOpen(r); s != State::Ready) {
        return writeRefusal(s);
    }
    return writeTransaction(r, [&](int& rc) {
        // There is no key check here: deleteKey removes a key's values along with the key, so a
        // deleted key's value is already gone.
        Statement st(r.db, "DELETE FROM vals WHERE hive = ?1 AND key = ?2 AND folded = ?3");
        st.bind(1, key.hive);
        st.bind(2, key.path);
        st.bind(3, fold(text(valueName)));
        if (stepFailed(st, rc)) {
            return ERROR_CANTWRITE;
        }
        // No changed row means the value was not there.
        return sqlite3_changes(r.db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

namespace {

// Deletes subKey below hKey: with its whole tree, or only when it has no subkeys. With an empty
// subKey a tree deletion clears the key hKey itself of its values and subkeys.
LONG deleteKey(HKEY hKey, const char* subKey, bool tree) {
    // RegDeleteKeyA requires a subKey.
    if (!subKey && !tree) {
        return ERROR_INVALID_PARAMETER;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    KeyRef target;
    if (const LONG e = resolve(r, hKey, target)) {
        return e;
    }
    std::vector<std::string> names;
    if (!splitPath(subKey, names)) {
        return ERROR_BAD_PATHNAME;
    }
    // With keepTarget the key stays and only its contents go.
    const bool keepTarget = tree && names.empty();
    // With no subKey and no tree deletion, the target is hKey itself. This is refused only for a
    // hive's root.
    if (names.empty() && !keepTarget && target.path.empty()) {
        return ERROR_ACCESS_DENIED; // a hive cannot be deleted
    }
    for (const auto& name : names) {
        target.path = childPath(target.path, name);
    }
    if (const State s = ensureOpen(r); s != State::Ready) {
        return writeRefusal(s);
    }
    const std::string prefix = target.path.empty() ? std::string() : target.path + '\\';
    return writeTransaction(r, [&](int& rc) {
        bool exists = false;
        if ((rc = keyExists(r.db, target, exists)) != SQLITE_OK || !exists) {
            return ERROR_FILE_NOT_FOUND;
        }
        // A plain deletion refuses a key that still has a subkey, and one row is enough to know
        // that.
        if (!tree) {
            Statement children(r.db, "SELECT 1 FROM keys WHERE hive = ?1 AND parent = ?2");
            children.bind(1, target.hive);
            children.bind(2, target.path);
            const int s = children.step();
            if (s == SQLITE_ROW) {
                return ERROR_ACCESS_DENIED;
            }
            if (s != SQLITE_DONE) {
                rc = s;
                return ERROR_CANTWRITE;
            }
        }
        // Everything beneath the key (below a hive's root, every row of the hive), then the key
        // itself with its values unless it is to stay.
        const std::string beneathKeys =
            target.path.empty() ? "1" : "substr(path, 1, length(?3)) = ?3";
        const std::string beneathVals =
            target.path.empty() ? "1" : "substr(key, 1, length(?3)) = ?3";
        // With keepTarget, "0" spares the key's own row, while vals still drops the key's values
        // through key = ?2. At a hive's root, "1" selects every row of the hive.
        const std::string keysSql = "DELETE FROM keys WHERE hive = ?1 AND (" +
                                    std::string(keepTarget ? "0" : "path = ?2") + " OR " +
                                    beneathKeys + ")";
        const std::string valsSql =
            "DELETE FROM vals WHERE hive = ?1 AND (key = ?2 OR " + beneathVals + ")";
        Statement keys(r.db, keysSql.c_str());
        Statement vals(r.db, valsSql.c_str());
        for (Statement* st : {&keys, &vals}) {
            st->bind(1, target.hive);
            st->bind(2, target.path);
            st->bind(3, prefix);
        }
        // Keys are deleted before values. If the keys step fails, the values step does not run.
        return stepFailed(keys, rc) || stepFailed(vals, rc) ? ERROR_CANTWRITE : ERROR_SUCCESS;
    });
}

} // namespace

LONG RegDeleteKeyA(HKEY hKey, const char* subKey) {
    return deleteKey(hKey, subKey, false);
}

LONG RegDeleteTreeA(HKEY hKey, const char* subKey) {
    return deleteKey(hKey, subKey, true);
}

// Each call reruns the query with OFFSET index, so listing n subkeys takes n queries, each one
// skipping all the earlier rows. Ordering by path keeps the indexes stable while no key is added
// or removed.
LONG RegEnumKeyA(HKEY hKey, DWORD index, char* name, DWORD cchName) {
    if (!name) {
        return ERROR_INVALID_PARAMETER;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    KeyRef key;
    if (const LONG e = resolve(r, hKey, key)) {
        return e;
    }
    // A store that cannot be used enumerates as empty.
    if (ensureOpen(r) != State::Ready) {
        return ERROR_NO_MORE_ITEMS;
    }
    Statement st(r.db, "SELECT name FROM keys WHERE hive = ?1 AND parent = ?2"
                       " ORDER BY path LIMIT 1 OFFSET ?3");
    st.bind(1, key.hive);
    st.bind(2, key.path);
    st.bind(3, static_cast<sqlite3_int64>(index));
    const int rc = st.step();
    if (rc == SQLITE_DONE) {
        return ERROR_NO_MORE_ITEMS;
    }
    if (rc != SQLITE_ROW) {
        return failure(r, rc, false);
    }
    const std::string found = st.bytes(0);
    // cchName counts the terminating null, so a 5-byte name needs 6.
    if (found.size() >= cchName) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, found.c_str(), found.size() + 1);
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD index, char* name, DWORD* cchName, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* cbData) {
    if (!name || !cchName || reserved || (data && !cbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    KeyRef key;
    if (const LONG e = resolve(r, hKey, key)) {
        return e;
    }
    if (ensureOpen(r) != State::Ready) {
        return ERROR_NO_MORE_ITEMS;
    }
    // Rowid order is the order in which values were first set, because the upsert in
    // RegSetValueExA updates a row in place.
    Statement st(r.db, "SELECT name, type, data FROM vals WHERE hive = ?1 AND key = ?2"
                       " ORDER BY rowid LIMIT 1 OFFSET ?3");
    st.bind(1, key.hive);
    st.bind(2, key.path);
    st.bind(3, static_cast<sqlite3_int64>(index));
    const int rc = st.step();
    if (rc == SQLITE_DONE) {
        return ERROR_NO_MORE_ITEMS;
    }
    if (rc != SQLITE_ROW) {
        return failure(r, rc, false);
    }
    const std::string found = st.bytes(0);
    // As for keys, *cchName must leave room for the null. On success it is set to the length
    // without the null, so a 5-byte name gives 5.
    if (found.size() >= *cchName) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, found.c_str(), found.size() + 1);
    *cchName = static_cast<DWORD>(found.size());
    if (type) {
        *type = static_cast<DWORD>(st.integer(1));
    }
    // The name and type are already written when a small data buffer gets ERROR_MORE_DATA.
    return copyOut(st.bytes(2), data, cbData);
}

LONG RegCloseKey(HKEY hKey) {
    if (isHive(hKey)) {
        return ERROR_SUCCESS;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A handle closes once; a second close finds nothing to erase and gets ERROR_INVALID_HANDLE.
    return r.handles.erase(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
