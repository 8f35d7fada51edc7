// The five security exports, looked up by name in the built library as their users bind them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "com/com.h"
#include "qvj/secmessages.h"

namespace {

class SecExports : public ::testing::Test {
protected:
    void SetUp() override {
        // The built library, as the build names it; CORVIX_BIN_DIR overrides the folder.
        std::string path = QVJ_LIBRARY_PATH;
        if (const char* dir = std::getenv("CORVIX_BIN_DIR")) {
            path = std::string(dir) + "/CorvixQVJ.dll";
        }
        library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
    }
    void TearDown() override {
        if (library)
            ::dlclose(library);
    }

    template <class Fn>
    Fn Bind(const char* name) {
        void* p = ::dlsym(library, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<Fn>(p);
    }

    void* library = nullptr;
};

TEST_F(SecExports, BoundByName) {
    auto getNonce = Bind<int (*)(DWORD*, const WCHAR*)>("GetNOnce");
    auto keyExchange =
        Bind<int (*)(WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, int)>("GetKeyExchangeXML");
    auto printerKey = Bind<int (*)(const WCHAR*, LONGLONG*)>("GetPrinterDHKeyValues");
    auto keys = Bind<int (*)(const WCHAR*, ULONG, Corvix::_tagSecKeys*)>("GetSecurityKeys");
    auto directive = Bind<int (*)(WCHAR*, Corvix::_tagSecActionXMLValues*, int, int)>(
        "SecureActionDirectiveXML");
    ASSERT_TRUE(getNonce && keyExchange && printerKey && keys && directive);

    struct NonceCase {
        const char16_t* reply;
        int result;
        DWORD value;
    };
    const NonceCase nonces[] = {
        {u"<nonce>1f</nonce>", 1, 31}, {u"<nonce>89abcdef</nonce>", 1, 0x89abcdef},
        {u"<other>1f</other>", 0, 7},  // no nonce: 0, value as the caller set it
        {u"<nonce>zz</nonce>", 0, 7},  {u"<nonce>", 0, 7},
    };
    for (const NonceCase& c : nonces) {
        DWORD value = 7;
        EXPECT_EQ(getNonce(&value, c.reply), c.result);
        EXPECT_EQ(value, c.value);
    }
    // A nonce longer than the 32-character buffer is refused, not overrun.
    const std::u16string longNonce = u"<nonce>" + std::u16string(40, u'a') + u"</nonce>";
    DWORD value = 7;
    EXPECT_EQ(getNonce(&value, longNonce.c_str()), 0);
    EXPECT_EQ(value, 7u);

    WCHAR out[2048];
    ASSERT_EQ(keyExchange(out, u"0x17", u"0x5", u"0x1f", 2048), 1);
    EXPECT_NE(std::u16string(out).find(u"<host_interim_key>0x1f</host_interim_key>"),
              std::u16string::npos);

    LONGLONG pik = 0;
    EXPECT_EQ(printerKey(u"<diffie_hellman><printer_interim_key>0x00000000000000ff"
                         u"</printer_interim_key></diffie_hellman>",
                         &pik),
              1);
    EXPECT_EQ(pik, 255);

    Corvix::_tagSecKeys k{};
    EXPECT_EQ(keys(u"<keys><printer_lock_key>L</printer_lock_key></keys>", 0, &k), 1);
    EXPECT_STREQ(k.printer_lock_key, "L");
    EXPECT_EQ(keys(u"<nokeys/>", 0, &k), 0);

    Corvix::_tagSecActionXMLValues v{u"lock_printer", u"m", u"s", u"n", u"h"};
    ASSERT_EQ(directive(out, &v, 1024, 0), 1);
    const std::u16string text = out;
    EXPECT_NE(text.find(u"<action>lock_printer<printer model=\"m\" serial=\"s\" nonce=\"n\"/>"
                        u"<hmac>h</hmac></action>"),
              std::u16string::npos);
    EXPECT_EQ(text.find(u"timeout"), std::u16string::npos);
}

}  // namespace
