/*
 * Reaches the exports of two helper DLLs, one that reads and builds the printer's XML texts and
 * one for keys and encryption, without linking to either. The bindings go through the Bind
 * template, which loads the library for a single call and frees it afterwards, so no module handle
 * or function pointer is kept between calls. A result of 0 can mean that the library or the export
 * was not found, that the call threw, or that the export itself returned 0; callers cannot tell
 * these apart. Structs and output buffers belong to the caller.
 */
#include "kwxlm/bindings.h"

#include <string>

#include "base/codepage.h"
#include "base/format.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "kwxlm/module.h"

namespace kwxlm {
namespace {

constexpr const WCHAR* kMessages = u"CorvixQVJ.dll";
constexpr const WCHAR* kSecurity = u"TVLKAuthenEncDec.dll";

// Loads `library` from the driver folder, calls `call` with the export and frees the library.
// `onLoadFailure` writes the debugger line some bindings give for a failed load.
template <class Fn, class Call>
int Bind(const WCHAR* library, const char* exportName, Call call,
         void (*onLoadFailure)(DWORD) = nullptr) {
    // Nothing is put between the folder and the file name, so the folder has to end with a
    // separator.
    const std::u16string path = corvix::SpoolerDriverDirectory() + library;
    HMODULE lib = LoadLibraryW(path.c_str());
    if (lib == nullptr) {
        // The error code is fetched before anything else runs, since a later Win32 call could
        // overwrite it.
        if (onLoadFailure)
            onLoadFailure(GetLastError());
        return 0;
    }
    // Stays 0 when the export is missing or the call throws, the same value a failed load gives.
    int result = 0;
    // The cast is unchecked: the Fn of a binding must match the export's parameters and calling
    // convention exactly.
    auto fn = reinterpret_cast<Fn>(GetProcAddress(lib, exportName));
    if (fn != nullptr) {
        // An exception must not pass through here, or FreeLibrary below would be skipped and the
        // library would stay loaded. Whatever the export had written to its outputs by then
        // remains.
        try {
            result = call(fn);
        } catch (...) {
            std::string line = corvix::FormatA("%s raised an exception\n", exportName);
            OutputDebugStringA(line.c_str());
        }
    }
    // The library's code and static data can be gone after this, so an export must not hand back
    // pointers into them.
    FreeLibrary(lib);
    return result;
}

}  // namespace

int BindGetJobStatus(Corvix::QVJobStatus* status, const WCHAR* reply) {
    using Fn = int (*)(Corvix::QVJobStatus*, const WCHAR*);
    int r = Bind<Fn>(
        kMessages, "GetJobStatus", [&](Fn f) { return f(status, reply); },
        [](DWORD e) {
            std::string line = corvix::FormatA("GetQVJJObStatus failed %d", e);
            OutputDebugStringA(line.c_str());
        });
    // Null is replaced for the log line alone; the export above received the reply as it came.
    LMLOG(1, u"\nstatus xml: %s", reply ? reply : u"");
    return r;
}

int BindGetStatusGeneral(Corvix::QVGeneralStatus* status, const char* reply) {
    using Fn = int (*)(Corvix::QVGeneralStatus*, const WCHAR*);
    // The export takes UTF-16 while the caller holds the reply's 8-bit text. A null reply is
    // parsed as an empty one.
    const std::u16string wide = corvix::WidenAscii(reply ? reply : "");
    return Bind<Fn>(
        kMessages, "GetStatusGeneral", [&](Fn f) { return f(status, wide.c_str()); },
        [](DWORD) { OutputDebugStringA("GetQVJStatusGeneral():LoadLibrary() failed\n"); });
}

int BindGetMediaStatus(MediaStatus* status, const char* reply) {
    using Fn = int (*)(MediaStatus*, const WCHAR*);
    const std::u16string wide = corvix::WidenAscii(reply ? reply : "");
    return Bind<Fn>(kMessages, "GetMediaStatus", [&](Fn f) { return f(status, wide.c_str()); });
}

int BindGetPrinterInfo(Corvix::QVPrinterInfo* info, const WCHAR* reply) {
    using Fn = int (*)(Corvix::QVPrinterInfo*, const WCHAR*);
    LMLOG(1, u"\nprinter id xml: %s", reply ? reply : u"");
    return Bind<Fn>(kMessages, "GetPrinterInfo", [&](Fn f) { return f(info, reply); });
}

int BindGetNOnce(DWORD* nonce, const WCHAR* reply) {
    using Fn = int (*)(DWORD*, const WCHAR*);
    LMLOG(1, u"\nprinter id xml: %s", reply ? reply : u"");
    return Bind<Fn>(kMessages, "GetNOnce", [&](Fn f) { return f(nonce, reply); });
}

int BindParseConfiguration(Corvix::_QVConfiguration* config, const char* reply) {
    using Fn = int (*)(Corvix::_QVConfiguration*, const char*);
    // Unlike BindGetStatusGeneral, this hands the 8-bit text on directly, neither widened nor
    // replaced when null.
    return Bind<Fn>(kMessages, "ParseConfiguration", [&](Fn f) { return f(config, reply); });
}

int BindGetKeyExchangeXML(WCHAR* out, const WCHAR* modulus, const WCHAR* base,
                          const WCHAR* hostInterimKey, int capacity) {
    using Fn = int (*)(WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, int);
    return Bind<Fn>(kMessages, "GetKeyExchangeXML",
                    [&](Fn f) { return f(out, modulus, base, hostInterimKey, capacity); });
}

int BindGetPrinterDHKeyValues(const WCHAR* reply, LONGLONG* printerInterimKey) {
    using Fn = int (*)(const WCHAR*, LONGLONG*);
    return Bind<Fn>(kMessages, "GetPrinterDHKeyValues",
                    [&](Fn f) { return f(reply, printerInterimKey); });
}

int BindGetSecurityKeys(const WCHAR* reply, ULONG length, Corvix::_tagSecKeys* keys) {
    using Fn = int (*)(const WCHAR*, ULONG, Corvix::_tagSecKeys*);
    return Bind<Fn>(kMessages, "GetSecurityKeys", [&](Fn f) { return f(reply, length, keys); });
}

int BindGetAuthenticationKey(const WCHAR* queue, BYTE* out, DWORD* plainLength, int form) {
    using Fn = int (*)(const WCHAR*, BYTE*, DWORD*, int);
    return Bind<Fn>(kSecurity, "GetAuthenticationKey",
                    [&](Fn f) { return f(queue, out, plainLength, form); });
}

int BindGetAuthCode(LONG nonce, LONG serial, const char* model, const BYTE* key, BYTE* code) {
    using Fn = int (*)(LONG, LONG, const char*, const BYTE*, BYTE*);
    return Bind<Fn>(kSecurity, "GetAuthCode",
                    [&](Fn f) { return f(nonce, serial, model, key, code); });
}

int BindEncryptXML(const char* key, const char* plain, int length, BYTE* out, int* outLength) {
    using Fn = int (*)(const char*, const char*, int, BYTE*, int*);
    return Bind<Fn>(kSecurity, "EncryptXML",
                    [&](Fn f) { return f(key, plain, length, out, outLength); });
}

int BindDecryptXML(const char* key, BYTE* buffer, int length) {
    using Fn = int (*)(const char*, BYTE*, int);
    return Bind<Fn>(kSecurity, "DecryptXML", [&](Fn f) { return f(key, buffer, length); });
}

int BindGetMD5Key(const char* text, char* out, int outSize, int form) {
    using Fn = int (*)(const char*, char*, int, int);
    return Bind<Fn>(kSecurity, "GetMD5Key", [&](Fn f) { return f(text, out, outSize, form); });
}

}  // namespace kwxlm
