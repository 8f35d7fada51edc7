#include "registry/regkey.h"

namespace corvix::registry {

namespace {

// The API takes NUL-terminated names.
std::u16string Z(std::u16string_view s) {
    return std::u16string(s);
}

}  // namespace

LSTATUS Key::Open(HKEY parent, std::u16string_view subKey, REGSAM access) {
    HKEY h = nullptr;
    LSTATUS rc = RegOpenKeyExW(parent, Z(subKey).c_str(), 0, access, &h);
    if (rc == ERROR_SUCCESS)
        Reset(h);
    return rc;
}

LSTATUS Key::Create(HKEY parent, std::u16string_view subKey, REGSAM access, DWORD* disposition) {
    HKEY h = nullptr;
    LSTATUS rc = RegCreateKeyExW(parent, Z(subKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 access, nullptr, &h, disposition);
    if (rc == ERROR_SUCCESS)
        Reset(h);
    return rc;
}

void Key::Reset(HKEY h) {
    if (h_ && h_ != h)
        RegCloseKey(h_);
    h_ = h;
}

LSTATUS Key::Close() {
    HKEY h = Release();
    return h ? RegCloseKey(h) : LSTATUS(ERROR_INVALID_HANDLE);
}

LSTATUS Key::Query(std::u16string_view name, DWORD& type, std::vector<BYTE>& data) const {
    const std::u16string n = Z(name);
    std::vector<BYTE> buf(data.capacity() ? data.capacity() : 256);
    for (;;) {
        DWORD size = DWORD(buf.size());
        DWORD t = 0;
        LSTATUS rc = RegQueryValueExW(h_, n.c_str(), nullptr, &t, buf.data(), &size);
        if (rc == ERROR_MORE_DATA && size > buf.size()) {
            buf.resize(size);  // grew since it was sized, or larger than the first guess
            continue;
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        buf.resize(size);
        type = t;
        data = std::move(buf);
        return ERROR_SUCCESS;
    }
}

LSTATUS Key::QueryDword(std::u16string_view name, DWORD& value) const {
    DWORD type = 0;
    std::vector<BYTE> data;
    LSTATUS rc = Query(name, type, data);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_DWORD || data.size() != sizeof(DWORD))
        return ERROR_INVALID_DATA;
    value = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
    return ERROR_SUCCESS;
}

LSTATUS Key::QueryString(std::u16string_view name, std::u16string& value) const {
    DWORD type = 0;
    std::vector<BYTE> data;
    LSTATUS rc = Query(name, type, data);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    value.clear();
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = char16_t(data[i] | data[i + 1] << 8);
        if (!c)
            break;
        value.push_back(c);
    }
    return ERROR_SUCCESS;
}

LSTATUS Key::QueryMultiString(std::u16string_view name, std::vector<std::u16string>& value) const {
    DWORD type = 0;
    std::vector<BYTE> data;
    LSTATUS rc = Query(name, type, data);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_MULTI_SZ)
        return ERROR_INVALID_DATA;
    value.clear();
    std::u16string cur;
    bool any = false;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = char16_t(data[i] | data[i + 1] << 8);
        if (c) {
            cur.push_back(c);
            any = true;
            continue;
        }
        if (!any)
            break;  // the empty string that ends the list
        value.push_back(cur);
        cur.clear();
        any = false;
    }
    if (any)
        value.push_back(cur);
    return ERROR_SUCCESS;
}

LSTATUS Key::Set(std::u16string_view name, DWORD type, const void* data, DWORD size) const {
    return RegSetValueExW(h_, Z(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
}

LSTATUS Key::SetDword(std::u16string_view name, DWORD value) const {
    const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return Set(name, REG_DWORD, bytes, sizeof bytes);
}

LSTATUS Key::SetString(std::u16string_view name, std::u16string_view value, DWORD type) const {
    std::u16string z(value);
    return Set(name, type, z.c_str(), DWORD((z.size() + 1) * sizeof(char16_t)));
}

LSTATUS Key::SetMultiString(std::u16string_view name,
                            const std::vector<std::u16string>& value) const {
    std::u16string all;
    for (const auto& s : value) {
        all += s;
        all.push_back(u'\0');
    }
    all.push_back(u'\0');
    if (value.empty())
        all.push_back(u'\0');
    return Set(name, REG_MULTI_SZ, all.data(), DWORD(all.size() * sizeof(char16_t)));
}

LSTATUS Key::DeleteValue(std::u16string_view name) const {
    return RegDeleteValueW(h_, Z(name).c_str());
}

LSTATUS Key::SubKeyNames(std::vector<std::u16string>& names) const {
    std::vector<std::u16string> out;
    WCHAR buf[256];
    for (DWORD i = 0;; ++i) {
        DWORD n = 256;
        LSTATUS rc = RegEnumKeyExW(h_, i, buf, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            names = std::move(out);
            return ERROR_SUCCESS;
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        out.emplace_back(buf, n);
    }
}

LSTATUS Key::ValueNames(std::vector<std::u16string>& names) const {
    std::vector<std::u16string> out;
    std::u16string buf(16384, u'\0');
    for (DWORD i = 0;; ++i) {
        DWORD n = DWORD(buf.size());
        LSTATUS rc = RegEnumValueW(h_, i, buf.data(), &n, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            names = std::move(out);
            return ERROR_SUCCESS;
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        out.emplace_back(buf.data(), n);
    }
}

LSTATUS Key::Values(std::vector<Entry>& values) const {
    std::vector<Entry> out;
    std::u16string name(16384, u'\0');
    std::vector<BYTE> data(256);
    for (DWORD i = 0;;) {
        DWORD n = DWORD(name.size());
        DWORD type = 0;
        DWORD size = DWORD(data.size());
        LSTATUS rc = RegEnumValueW(h_, i, name.data(), &n, nullptr, &type, data.data(), &size);
        if (rc == ERROR_MORE_DATA && size > data.size()) {
            data.resize(size);  // the same index again with room for its data
            continue;
        }
        if (rc == ERROR_NO_MORE_ITEMS) {
            values = std::move(out);
            return ERROR_SUCCESS;
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        out.push_back(Entry{std::u16string(name.data(), n), type,
                            std::vector<BYTE>(data.begin(), data.begin() + size)});
        ++i;
    }
}

LSTATUS Key::DeleteSubKey(std::u16string_view subKey) const {
    return RegDeleteKeyW(h_, Z(subKey).c_str());
}

LSTATUS Key::DeleteTree(std::u16string_view subKey) const {
    return RegDeleteTreeW(h_, subKey.empty() ? nullptr : Z(subKey).c_str());
}

LSTATUS Key::Flush() const {
    return RegFlushKey(h_);
}

}  // namespace corvix::registry
