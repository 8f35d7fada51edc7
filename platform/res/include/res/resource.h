// Resources of a module: string tables, dialog templates, bitmaps, icons and data of any type,
// embedded by corvix_add_resources() and found on the module handle that LoadLibraryW gives.
// Loadable without any window system (the spooler loads strings).
#pragma once

#include <cstddef>

#include "base/wintypes.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// A resource id in place of a name, as the Windows macros make it.
inline LPWSTR MAKEINTRESOURCEW(WORD id) {
    return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR name) {
    return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
}

// Resource types as numbers.
inline LPWSTR const RT_BITMAP = MAKEINTRESOURCEW(2);
inline LPWSTR const RT_ICON = MAKEINTRESOURCEW(3);
inline LPWSTR const RT_DIALOG = MAKEINTRESOURCEW(5);
inline LPWSTR const RT_STRING = MAKEINTRESOURCEW(6);
inline LPWSTR const RT_RCDATA = MAKEINTRESOURCEW(10);
inline LPWSTR const RT_GROUP_ICON = MAKEINTRESOURCEW(14);

extern "C" {
// Names and types are ids or texts; a text "#123" names id 123; texts compare without case.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL FreeResource(HGLOBAL hResData);  // resources live with their module: always FALSE

// Copies at most cchBufferMax - 1 characters and a NUL and returns the count copied; with
// cchBufferMax 0 it stores a read-only pointer to the string in *lpBuffer and returns its
// length. 0 when the string does not exist (last error ERROR_RESOURCE_NAME_NOT_FOUND).
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
// The same in the ANSI code page.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

// A bitmap resource as a device-independent bitmap, decoded by the drawing layer's reader.
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);
}

namespace corvix {

// The drawing layer installs the decoder of bitmap resources (a packed DIB: the info header,
// colour table and bits of a .bmp file without its 14-byte file header). Without one,
// LoadBitmapW fails with ERROR_NOT_SUPPORTED.
using BitmapDecoder = HBITMAP (*)(const void* packedDib, std::size_t size);
void SetBitmapDecoder(BitmapDecoder decoder);

// A resource's bytes (data stay valid while the module is loaded); empty when not found.
struct ResourceBytes {
    const BYTE* data = nullptr;
    std::size_t size = 0;
};
ResourceBytes FindResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type);

}  // namespace corvix
