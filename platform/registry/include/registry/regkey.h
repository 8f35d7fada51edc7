// A small C++ view of the registry for the platform's own use: a key handle that closes itself,
// and typed reads and writes. Every call returns the Windows result of the calls it makes, and
// an output is changed only when the call succeeds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "registry/winreg.h"

namespace corvix::registry {

class Key {
public:
    Key() = default;
    explicit Key(HKEY h) : h_(h) {}
    ~Key() { Reset(); }
    Key(Key&& o) noexcept : h_(o.Release()) {}
    Key& operator=(Key&& o) noexcept {
        if (this != &o)
            Reset(o.Release());
        return *this;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    LSTATUS Open(HKEY parent, std::u16string_view subKey, REGSAM access);
    LSTATUS Create(HKEY parent, std::u16string_view subKey, REGSAM access,
                   DWORD* disposition = nullptr);

    HKEY Get() const { return h_; }
    HKEY Release() {
        HKEY h = h_;
        h_ = nullptr;
        return h;
    }
    void Reset(HKEY h = nullptr);
    // Closes the handle now, with RegCloseKey's result.
    LSTATUS Close();
    explicit operator bool() const { return h_ != nullptr; }

    // The exact bytes and type of a value.
    LSTATUS Query(std::u16string_view name, DWORD& type, std::vector<BYTE>& data) const;
    // A REG_DWORD of 4 bytes; other types or sizes give ERROR_INVALID_DATA.
    LSTATUS QueryDword(std::u16string_view name, DWORD& value) const;
    // A REG_SZ or REG_EXPAND_SZ without its terminator (and anything after a NUL).
    LSTATUS QueryString(std::u16string_view name, std::u16string& value) const;
    // A REG_MULTI_SZ as its list of strings.
    LSTATUS QueryMultiString(std::u16string_view name, std::vector<std::u16string>& value) const;

    LSTATUS Set(std::u16string_view name, DWORD type, const void* data, DWORD size) const;
    LSTATUS SetDword(std::u16string_view name, DWORD value) const;
    // Stored with its terminator.
    LSTATUS SetString(std::u16string_view name, std::u16string_view value,
                      DWORD type = REG_SZ) const;
    LSTATUS SetMultiString(std::u16string_view name,
                           const std::vector<std::u16string>& value) const;
    LSTATUS DeleteValue(std::u16string_view name) const;

    // Sub key and value names, in the registry's order.
    LSTATUS SubKeyNames(std::vector<std::u16string>& names) const;
    LSTATUS ValueNames(std::vector<std::u16string>& names) const;

    struct Entry {
        std::u16string name;
        DWORD type = 0;
        std::vector<BYTE> data;  // the exact bytes
    };
    // Every value with its type and bytes, in the registry's order.
    LSTATUS Values(std::vector<Entry>& values) const;

    // Deletes a sub key that has no sub keys of its own.
    LSTATUS DeleteSubKey(std::u16string_view subKey) const;
    // Deletes a sub key with everything below it; an empty name empties this key.
    LSTATUS DeleteTree(std::u16string_view subKey) const;
    // Puts what has been written on the disk (every write already survives a process crash).
    LSTATUS Flush() const;

private:
    HKEY h_ = nullptr;
};

}  // namespace corvix::registry
