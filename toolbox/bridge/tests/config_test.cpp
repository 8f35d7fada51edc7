// Configuration, identity and media exports against a scripted language monitor.
#include <cstring>

#include "scripted_queue.h"

namespace bridgetest {
namespace {

// The tests script the language monitor's replies with Answer, call an export on the queue and
// then look at what reached the monitor. Two records serve for that: the values stored under
// CORVIX_SETTING, and the list of requests returned by Asked, which ClearCalls empties. Replies to
// set requests are 32-byte headers with an error number, while replies to get requests are UTF-16
// text.
std::string Header(std::uint16_t error) {
    std::string h(32, '\0');
    // The error is stored low byte first: 3005 is 0x0BBD, so byte 13 holds BD and byte 14 holds
    // 0B.
    h[13] = static_cast<char>(error & 0xFF);
    h[14] = static_cast<char>(error >> 8);
    return h;
}

class ConfigTest : public ScriptedQueue {
protected:
    // The bytes are copied by range and not as a C string, so a stored terminator would show up in
    // the searches for a NUL.
    std::string Setting(const WCHAR* value) {
        std::vector<BYTE> v;
        Value(u"CORVIX_SETTING", value, &v);
        return std::string(v.begin(), v.end());
    }
};

TEST_F(ConfigTest, SetConfigSendsTheMaskedSectionsAndChecksTheHeader) {
    _QVConfiguration config{};
    Answer(u"Set Config", Header(0));
    ASSERT_TRUE(BRIDGE_FN(QVWSetConfig)(name_.c_str(), &config, 0x2));
    const std::string one = Setting(u"Set Config");
    // This mask sets the low 21 bits, against a single bit in the call before, so its text must
    // come out longer.
    ASSERT_TRUE(BRIDGE_FN(QVWSetConfig)(name_.c_str(), &config, 0x1FFFFF));
    const std::string all = Setting(u"Set Config");
    EXPECT_NE(one.find("<configuration"), std::string::npos);
    EXPECT_LT(one.size(), all.size());
    EXPECT_EQ(one.find('\0'), std::string::npos);
    // The request itself is answered here; the error number inside the header alone makes the
    // export return false.
    Answer(u"Set Config", Header(3005));
    EXPECT_FALSE(BRIDGE_FN(QVWSetConfig)(name_.c_str(), &config, 0x2));
}

// A contrast of 0 lies within the min and max that the text itself states, and is still refused.
// The refusal comes before any request is made or any setting stored.
TEST_F(ConfigTest, PrinterConfigurationWithoutContrastIsNotSent) {
    Answer(u"Set Config", Header(0));
    const char* zero =
        "<?xml version=\"1.0\"?><configuration><lcd_contrast min=\"0\" max=\"10\">0"
        "</lcd_contrast></configuration>";
    ClearCalls();
    EXPECT_FALSE(BRIDGE_FN(QVWSetPrinterConfiguration)(
        name_.c_str(), zero, static_cast<std::int32_t>(std::strlen(zero))));
    EXPECT_FALSE(BRIDGE_FN(QVWSetPrinterSetting)(name_.c_str(), zero));
    EXPECT_TRUE(Asked().empty());
    EXPECT_EQ(Setting(u"Set Config"), "");
}

TEST_F(ConfigTest, PrinterSettingFitsOrIsRefused) {
    Answer(u"Get Config", Utf16Bytes(u"<configuration/>"));
    Answer(u"Get Caps", Utf16Bytes(std::u16string(9000, u'c')));  // longer than the first
    Answer(u"Get Printer ID", Utf16Bytes(u"<printer_id/>"));
    // The four extra bytes lie beyond the size passed in and show whether the export writes past
    // it.
    std::vector<char> out(20000 + 4, 'G');
    ASSERT_TRUE(BRIDGE_FN(QVWGetPrinterSetting)(name_.c_str(), out.data(), 20000));
    // The three replies are joined at one byte per character, 16 + 9000 + 13 = 9029.
    EXPECT_EQ(std::strlen(out.data()), 16u + 9000u + 13u);
    // 9029 bytes would hold the text but not its terminator, so the call fails and leaves an empty
    // string.
    EXPECT_FALSE(BRIDGE_FN(QVWGetPrinterSetting)(name_.c_str(), out.data(), 9029));
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(std::string(out.data() + 20000, 4), "GGGG");
}

TEST_F(ConfigTest, PrinterIdFieldsAndSelectors) {
    Answer(u"Get Printer ID",
           Utf16Bytes(u"<?xml version=\"1.0\"?><printer_id><printer_model>Q8</printer_model>"
                      u"<printer_serial>104233</printer_serial><physical_address>00:1a:2b:3c:4d:5e"
                      u"</physical_address><printhead_serial>PH1</printhead_serial><oem_country>US"
                      u"</oem_country></printer_id>"));
    Answer(u"Set Printer ID", Header(0));
    // Selector 4 picks oem_country.
    ASSERT_TRUE(BRIDGE_FN(QVWSetPrinterID)(name_.c_str(), 4, u"EU"));
    const std::string eu = Setting(u"Set Printer ID");
    // Only the chosen field is composed.
    EXPECT_NE(eu.find("<oem_country>EU</oem_country>"), std::string::npos) << eu;
    EXPECT_EQ(eu.find("printer_serial"), std::string::npos);
    EXPECT_EQ(eu.find('\0'), std::string::npos);
    // Selector 9 picks no field: the call succeeds, but the text it stores carries neither the
    // value nor a country.
    ASSERT_TRUE(BRIDGE_FN(QVWSetPrinterID)(name_.c_str(), 9, u"ignored"));
    const std::string unchanged = Setting(u"Set Printer ID");
    EXPECT_EQ(unchanged.find("ignored"), std::string::npos);
    EXPECT_EQ(unchanged.find("oem_country"), std::string::npos);
    // A value longer than its field is refused and nothing is sent.
    ClearCalls();
    EXPECT_FALSE(BRIDGE_FN(QVWSetPrinterID)(name_.c_str(), 4, u"EUROPE99"));
    EXPECT_EQ(Setting(u"Set Printer ID"), unchanged);
}

}  // namespace
}  // namespace bridgetest
