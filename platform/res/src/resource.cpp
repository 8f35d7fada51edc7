/*
 * Finds strings, dialogs, bitmaps and other data in a loaded module by reading a table that the
 * module exports under a fixed symbol. General lookups turn name and type into keys and scan the
 * entries in order; strings take their own path, a binary search by id. A resource handle is
 * simply the address of its table entry, so nothing is allocated, and handles and data last only
 * while the module stays loaded. Failed lookups leave their reason in the last error.
 */
#include "res/resource.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "base/winerror.h"
#include "res/table.h"

namespace {

std::atomic<corvix::BitmapDecoder> g_decoder{nullptr};

// The module's own table: a lookup on a handle also searches the module's dependencies, so
// a table found there belongs to another module.
const corvix::res::Table* TableOf(HMODULE module) {
    // A null module means the running program. The reference that dlopen adds is given back at
    // once, since the main program stays loaded and its handle stays usable.
    if (!module) {
        module = static_cast<HMODULE>(dlopen(nullptr, RTLD_NOW));
        if (module)
            dlclose(module);
    }
    void* sym = module ? dlsym(module, CORVIX_RESOURCE_TABLE_SYMBOL) : nullptr;
    if (!sym)
        return nullptr;
    // dlinfo gives the link map of the handle, dladdr1 that of the object holding the symbol. They
    // differ when dlsym found the table in a dependency, and the module then counts as having
    // none.
    link_map* own = nullptr;
    link_map* found = nullptr;
    Dl_info info{};
    if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 ||
        !dladdr1(sym, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) || own != found)
        return nullptr;
    const auto* table = static_cast<const corvix::res::Table*>(sym);
    if (table->magic != corvix::res::kTableMagic || table->version != corvix::res::kTableVersion)
        return nullptr;
    return table;
}

// Folds ASCII letters only. Table type names are stored in upper case, so only the caller's text
// needs folding.
char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// A name or type given as a text: "#123" is an id; other texts compare without case.
struct Key {
    bool byId = false;
    WORD id = 0;
    std::u16string text;
};

bool MakeKey(LPCWSTR name, Key* key) {
    if (!name)
        return false;
    if (IS_INTRESOURCE(name)) {
        key->byId = true;
        key->id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        return true;
    }
    std::u16string t;
    for (const WCHAR* p = name; *p; ++p)
        t.push_back(Upper(*p));
    // A lone "#" stays a text. The range test before each multiplication keeps v from overflowing;
    // "#70000" leaves the loop with v = 70000 and is refused by the test after it.
    if (t.size() > 1 && t[0] == u'#') {
        unsigned long v = 0;
        for (std::size_t i = 1; i < t.size(); ++i) {
            if (t[i] < u'0' || t[i] > u'9' || v > 65535)
                return false;
            v = v * 10 + (t[i] - u'0');
        }
        if (v > 65535)
            return false;
        key->byId = true;
        key->id = static_cast<WORD>(v);
        return true;
    }
    key->text = std::move(t);
    return true;
}

bool TypeMatches(const corvix::res::Entry& e, const Key& type) {
    // Named types carry typeId 0, so without the null test a search for id 0 would match them.
    if (type.byId)
        return e.typeName == nullptr && e.typeId == type.id;
    return e.typeName && std::u16string_view(e.typeName) == type.text;
}

const corvix::res::String* FindString(HINSTANCE module, UINT id) {
    const corvix::res::Table* table = TableOf(module);
    if (!table || id > 0xFFFF) {
        SetLastError(table ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const auto* begin = table->strings;
    const auto* end = table->strings + table->stringCount;
    // Needs the strings sorted by id. With ids 1, 2 and 7, a search for 3 stops at 7, and the
    // equality test below turns that into a miss.
    const auto* it = std::lower_bound(
        begin, end, id, [](const corvix::res::String& s, UINT v) { return s.id < v; });
    if (it == end || it->id != id) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return it;
}

}  // namespace

namespace corvix {

void SetBitmapDecoder(BitmapDecoder decoder) {
    g_decoder.store(decoder);
}

ResourceBytes FindResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC r = FindResourceW(module, name, type);
    if (!r)
        return {};
    const auto* e = reinterpret_cast<const res::Entry*>(r);
    return {e->data, e->size};
}

}  // namespace corvix

extern "C" HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    Key name, type;
    if (!MakeKey(lpName, &name) || !MakeKey(lpType, &type)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const corvix::res::Table* table = TableOf(hModule);
    if (!table) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Decides the error after a miss: no entry has this type, or the type exists without the
    // wanted id.
    bool typeSeen = false;
    for (std::uint32_t i = 0; i < table->entryCount; ++i) {
        const auto& e = table->entries[i];
        if (!TypeMatches(e, type))
            continue;
        typeSeen = true;
        // Resources are named by ids only.
        if (name.byId && e.nameId == name.id)
            return reinterpret_cast<HRSRC>(const_cast<corvix::res::Entry*>(&e));
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

extern "C" HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<unsigned char*>(reinterpret_cast<const corvix::res::Entry*>(hResInfo)->data);
}

extern "C" LPVOID LockResource(HGLOBAL hResData) {
    return hResData;
}

extern "C" DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return reinterpret_cast<const corvix::res::Entry*>(hResInfo)->size;
}

extern "C" BOOL FreeResource(HGLOBAL) {
    return FALSE;
}

extern "C" int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const corvix::res::String* s = FindString(hInstance, uID);
    // Handled before the missing-string case, because lpBuffer is then the address of a pointer
    // and a terminator written there would overwrite only part of it.
    if (cchBufferMax == 0) {
        // The caller asked for a pointer to the string itself.
        *reinterpret_cast<const WCHAR**>(lpBuffer) = s ? s->text : nullptr;
        return s ? s->length : 0;
    }
    if (!s) {
        lpBuffer[0] = 0;
        return 0;
    }
    // One place is kept for the NUL: capacity 9 copies at most 8 characters, and capacity 1 stores
    // just an empty string.
    const int n = std::min<int>(s->length, cchBufferMax - 1);
    std::memcpy(lpBuffer, s->text, static_cast<std::size_t>(n) * sizeof(WCHAR));
    lpBuffer[n] = 0;
    return n;
}

extern "C" int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const corvix::res::String* s = FindString(hInstance, uID);
    if (!s) {
        lpBuffer[0] = 0;
        return 0;
    }
    // Converted whole and then cut, so capacity and result count bytes, not UTF-16 characters.
    const std::string narrow = corvix::Utf16ToAnsi(std::u16string_view(s->text, s->length));
    const int n = std::min<int>(static_cast<int>(narrow.size()), cchBufferMax - 1);
    std::memcpy(lpBuffer, narrow.data(), static_cast<std::size_t>(n));
    lpBuffer[n] = 0;
    return n;
}

extern "C" HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
    const corvix::ResourceBytes bytes =
        corvix::FindResourceBytes(hInstance, lpBitmapName, RT_BITMAP);
    if (!bytes.data)
        return nullptr;
    // Read once, so the null test and the call use the same decoder even if another thread
    // replaces it in between.
    const corvix::BitmapDecoder decoder = g_decoder.load();
    if (!decoder) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return decoder(bytes.data, bytes.size);
}
