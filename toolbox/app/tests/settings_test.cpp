// The toolbox's own registry values: terminated on reading, a value that does not fit is not
// found, a missing key is created.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "registry/winreg.h"
#include "toolbox/settings.h"

namespace toolbox {
namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/toolbox-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("CORVIX_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        std::filesystem::remove_all(root_);
    }
    void SetRaw(const char16_t* name, const std::u16string& bytes) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kToolboxKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  0);
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size() * 2));
        RegCloseKey(k);
    }
    std::filesystem::path root_;
};

TEST_F(Settings, ReadWriteAndBounds) {
    WCHAR buf[8];
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_FALSE(ReadRegistry(u"FrontSide", buf, sizeof buf));  // key made, nothing found
    EXPECT_EQ(buf[0], u'#');
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kToolboxKey, 0, KEY_QUERY_VALUE, &k), 0);
    RegCloseKey(k);

    ASSERT_TRUE(WriteRegistry(u"FrontSide", u"C:\\a", 10));
    EXPECT_TRUE(ReadRegistry(u"FrontSide", buf, sizeof buf));
    EXPECT_EQ(std::u16string(buf), u"C:\\a");

    SetRaw(u"BackSide", u"abcdefg");  // stored without a terminator, exactly 7 characters
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_TRUE(ReadRegistry(u"BackSide", buf, sizeof buf));
    EXPECT_EQ(std::u16string(buf), u"abcdefg");
    SetRaw(u"FrontBackSide", u"abcdefgh");  // fills the buffer: no room for the terminator
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_FALSE(ReadRegistry(u"FrontBackSide", buf, sizeof buf));
    EXPECT_EQ(buf[0], u'#');
    SetRaw(u"FrontBackSide", std::u16string(u"abcdefg\0", 8));  // with its terminator: fits
    EXPECT_TRUE(ReadRegistry(u"FrontBackSide", buf, sizeof buf));
    EXPECT_EQ(std::u16string(buf), u"abcdefg");
}

}  // namespace
}  // namespace toolbox
