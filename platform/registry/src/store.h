// One hive in one SQLite database. Every call is one transaction; the files' owners and modes
// decide who may write. A Store is used by one process only: after a fork the child opens its
// own connections.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/wintypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvix::registry::detail {

enum class Hive { LocalMachine, CurrentUser };

using KeyId = std::int64_t;
constexpr KeyId kRootKey = 1;
constexpr int kSchemaVersion = 1;

struct Value {
    std::u16string name;
    DWORD type = 0;
    std::string data;  // the exact bytes
};

struct KeyEntry {
    std::u16string name;
    std::u16string keyClass;
    std::int64_t written = 0;  // FILETIME ticks
};

struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyChars = 0;
    DWORD maxClassChars = 0;
    DWORD values = 0;
    DWORD maxValueNameChars = 0;
    DWORD maxValueBytes = 0;
    std::u16string keyClass;
    std::int64_t written = 0;
};

struct StoreId {
    std::string root;
    Hive hive;
    uid_t uid;
    bool operator<(const StoreId& o) const;
};

class Store {
public:
    // The store of one hive, opened (and created when allowed) on first use. ERROR_SUCCESS with
    // a store that may be empty and read-only; an error when the hive's files are unusable.
    static LONG Get(const StoreId& id, std::shared_ptr<Store>& out);

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool Writable() const { return writable_; }
    const std::string& Path() const { return path_; }

    // Walks from key `base` along `names` (each component looked up without case).
    LONG OpenPath(KeyId base, const std::vector<std::u16string>& names, KeyId& out);
    // Creates the missing keys along the path; `created` tells whether the last one is new.
    LONG CreatePath(KeyId base, const std::vector<std::u16string>& names,
                    const std::u16string& keyClass, KeyId& out, bool& created);

    LONG QueryValue(KeyId key, const std::u16string& name, DWORD& type, std::string& data);
    LONG SetValue(KeyId key, const std::u16string& name, DWORD type, const BYTE* data, DWORD size);
    LONG DeleteValue(KeyId key, const std::u16string& name);

    // Deletes the key at the path; refused with ERROR_ACCESS_DENIED when it has sub keys and
    // `tree` is false. The root of a hive cannot be deleted.
    LONG DeleteKey(KeyId base, const std::vector<std::u16string>& names, bool tree);
    // Deletes every sub key and value of `key`, keeping the key itself.
    LONG DeleteContents(KeyId key);

    LONG EnumKey(KeyId key, DWORD index, KeyEntry& out);
    LONG EnumValue(KeyId key, DWORD index, Value& out);
    LONG QueryInfo(KeyId key, KeyInfo& out);
    // Syncs what has been committed to the disk.
    LONG Flush();

    // Called inside every write transaction just before it commits (crash tests).
    static void SetBeforeCommitHook(void (*hook)());

    // Opens hives through the named VFS from now on (a test's, over RegistryVfsName()).
    static void OpenThrough(const char* vfs);

    // Closes every store; the next call opens the hive's files again.
    static void CloseAll();

    // Forgets every store without touching its connection: a forked child must not use the
    // parent's SQLite connections.
    static void AbandonAll();

private:
    Store() = default;
    LONG Open(const StoreId& id);
    LONG Prepare();
    LONG Exec(const char* sql);
    LONG Begin(bool write);
    LONG Commit();
    void Rollback();
    LONG FindChild(KeyId parent, const std::u16string& name, KeyId& out);
    LONG KeyExists(KeyId key);
    LONG Touch(KeyId key, std::int64_t now);
    LONG DeleteSubtree(KeyId key, bool includeSelf);
    // Where the last enumeration of a key stopped, while the file is unchanged: the next index
    // is one step from there.
    struct Cursor {
        KeyId key = 0;
        DWORD index = 0;
        std::uint64_t version = 0;
        std::string pos;  // the folded name or the value's row
    };
    std::uint64_t DataVersion();
    static Cursor* Near(std::vector<Cursor>& cursors, KeyId key, DWORD index, std::uint64_t version,
                        int& step);
    void Remember(std::vector<Cursor>& cursors, KeyId key, DWORD index, std::uint64_t version,
                  std::string pos);
    template <class F>
    LONG Read(F&& body);
    template <class F>
    LONG ReadOnce(F&& body);
    template <class F>
    LONG Write(F&& body);

    std::mutex mu_;
    sqlite3* db_ = nullptr;
    bool writable_ = false;
    bool ready_ = false;  // the schema is there; a read-only store without it is an empty hive
    bool abandoned_ = false;
    std::string path_;
    std::vector<Cursor> keyCursors_;
    std::vector<Cursor> valueCursors_;
    std::size_t nextCursor_ = 0;
    struct {
        KeyId key = 0;
        std::uint64_t version = 0;
        KeyInfo info;
    } info_;

    struct Statements;
    std::unique_ptr<Statements> st_;
};

}  // namespace corvix::registry::detail
