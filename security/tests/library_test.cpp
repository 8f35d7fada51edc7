// The built library: every export the monitor, the driver and the toolbox bind by name, and
// the classes they link, resolve; a bound call works.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Loads the built library at run time and binds exports with dlsym, as a caller without the
// headers would. The C functions and the mangled class members must be found, while two internal
// symbols must stay hidden. DllMain and GetMD5Key are then called through casts, so the function
// pointer types written here have to match the exports' signatures by hand.
TEST(Library, ExportsResolveByName) {
    // RTLD_NOW resolves the library's undefined functions at load, so a missing dependency fails
    // here with dlerror's text and not at a later call.
    void* lib = dlopen(TVLK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* names[] = {
        "Char2HexTVLK", "DecryptKey", "GetMD5Key", "EncryptXML", "DecryptXML",
        "GetAuthenticationKey", "GetAuthenticationKeyH", "GetEncryptionKey", "GetAuthCode",
        "DllMain",
        // The classes, exported whole.
        "_ZN14CDiffieHellmanC1Ev", "_ZN14CDiffieHellmanD1Ev", "_ZN14CDiffieHellmanaSERKS_",
        "_ZN14CDiffieHellman10CreateKeysERlS0_", "_ZN14CDiffieHellman20CreateSenderInterKeyERl",
        "_ZN14CDiffieHellman25CreateSenderEncryptionKeyERll",
        "_ZN14CDiffieHellman23CreateRecipientInterKeyERlll",
        "_ZN14CDiffieHellman28CreateRecipientEncryptionKeyERll", "_ZN14CDiffieHellman8GetValueERlj",
        "_ZN14CDiffieHellman21GetIsPublicKeyCreatedEv", "_ZN8CMD5Hash7MD5InitEPNS_7MD5_CTXEj",
        "_ZN8CMD5Hash9MD5UpdateEPNS_7MD5_CTXEPKhj", "_ZN8CMD5Hash8MD5FinalEPNS_7MD5_CTXE",
        "_ZN9CAuthCodeC1EPKDsS1_S1_S1_PKh", "_ZN9CAuthCode7ComputeEv", "_ZN9CAuthCodeD1Ev"};
    for (const char* name : names)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // The cipher module and the library's helpers stay inside.
    EXPECT_EQ(dlsym(lib, "_Z10AESDecryptPK10AESContextPhii"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN6corvix7secrets10SetupTableEv"), nullptr);

    using DllMainFn = int (*)(void*, unsigned, void*);
    auto dllMain = reinterpret_cast<DllMainFn>(dlsym(lib, "DllMain"));
    ASSERT_NE(dllMain, nullptr);
    // A null module handle must not matter: each of the four Windows reason codes has to return 1.
    for (unsigned reason : {0u, 1u, 2u, 3u})
        EXPECT_EQ(dllMain(nullptr, reason, nullptr), 1);

    using GetMD5KeyFn = int (*)(const char*, char*, int, int);
    auto md5 = reinterpret_cast<GetMD5KeyFn>(dlsym(lib, "GetMD5Key"));
    ASSERT_NE(md5, nullptr);
    // Room for exactly 32 hex digits and no terminator, hence the explicit length when the string
    // is built.
    char out[32];
    ASSERT_EQ(md5("abc", out, 32, 0), 1);
    EXPECT_EQ(std::string(out, 32), "900150983cd24fb0d6963f7d28e17f72");
    dlclose(lib);
}

}  // namespace
