// Text checks, serial numbers, version tests and the USB identity of a port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/winerror.h"
#include "net/iphlp.h"
#include "printer/queries.h"
#include "printer/usbident.h"
#include "printer_sim/devicetree.h"

namespace {

using namespace corvix::printer;

// Both functions return true for a text that is not acceptable, and each text goes through both.
TEST(QueriesTest, FloatAndIntTexts) {
    struct Case {
        const char16_t* text;
        bool invalidFloat, invalidInt;
    };
    // Leading blanks pass but a trailing one fails the float check. The integer check accepts "
    // 42 abc" yet refuses "12a". An empty text and a lone minus sign pass both.
    const Case cases[] = {
        {u"  -12.5", false, true}, {u"  -12.5 ", true, true}, {u"1-2", true, true},
        {u"1.2.3", true, true},    {u"12a", true, true},      {u"  42 abc", true, false},
        {u"-", false, false},      {u"+4", true, true},       {u"", false, false},
        {u"7", false, false},      {u".5", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsInvalidFloatText(c.text), c.invalidFloat) << std::string(c.text, c.text + 8);
        EXPECT_EQ(IsInvalidIntText(c.text), c.invalidInt) << std::string(c.text, c.text + 8);
    }
}

TEST(QueriesTest, SerialNumbersAndVersions) {
    struct Case {
        DWORD packed;
        const char16_t* text;
    };
    // The low 13 bits print as five digits, the next two groups of 6 bits as two digits each, and
    // the top bits choose a three-character prefix, which is 000 for 0 and 7. So 104233 is 12 *
    // 8192 + 5929 and prints as 000, 00, 12, 05929.
    const Case cases[] = {
        {(1u << 25) | (5u << 19) | (12u << 13) | 123u, u"06A051200123"},
        {(6u << 25) | (63u << 19) | (63u << 13) | 8191u, u"10J636308191"},
        {(7u << 25) | 1u, u"000000000001"},
        {104233u, u"000001205929"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatSerialNumber(c.packed), c.text);
    // Loopback addresses answer as this host does.
    EXPECT_TRUE(IsPrinterReachable(0x0100007F));
    // The echo alone, as for a printer that keeps out of the neighbour table.
    HANDLE icmp = IcmpCreateFile();
    // Eight extra bytes leave room for the ICMP error data that the API may place after the reply.
    BYTE probe[sizeof(ICMP_ECHO_REPLY) + 8];
    // Only a refusal of access skips the check. After another failure the test still runs, so a
    // broken echo is not hidden.
    const bool allowed =
        IcmpSendEcho(icmp, 0x0500007F, nullptr, 0, nullptr, probe, sizeof probe, 2000) != 0 ||
        GetLastError() != ERROR_ACCESS_DENIED;
    IcmpCloseHandle(icmp);
    if (allowed) {
        EXPECT_TRUE(EchoAnswered(0x0500007F, 2000));
    }
    EXPECT_TRUE(IsOsVersion6());
    EXPECT_FALSE(IsOsVersion50());
    EXPECT_FALSE(IsSpoolerProcess());
    WCHAR* root = nullptr;
    // The function allocates the path with new[] and the caller frees it. The path ends in a
    // backslash, so a file name can be appended directly.
    ASSERT_TRUE(GetDriverRootPath(&root));
    EXPECT_EQ(std::u16string(root), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\");
    delete[] root;
}

TEST(UsbIdentityTest, PortsOfOnePrinterShareOneName) {
    char tmpl[] = "/tmp/usbident-test-XXXXXX";
    std::filesystem::path root = mkdtemp(tmpl);
    setenv("CORVIX_ROOT", root.c_str(), 1);
    printer_sim::UsbTwin twin;
    twin.serial = 104233;
    std::string error;
    ASSERT_TRUE(printer_sim::write_usb_twin(root / "sys", twin, &error)) << error;
    // A second USBPRINT device of the same printer on its own port.
    auto second = root / "sys/devices/usb3/3-1/3-1:1.1";
    // The second device is written by hand beside the twin's own. Its hardware_key file ties it to
    // USB002.
    std::filesystem::create_directories(second);
    std::ofstream(second / "instance_id") << "USBPRINT\\TARSENKWX_SERIES_Q\\7&2A61&0&USB002\n";
    std::ofstream(second / "hardware_key") << "Port Name=USB002\n";

    // Failing lookups get a buffer of their own, so they cannot disturb the two names being
    // compared.
    WCHAR a[4096] = {}, b[4096] = {}, none[4096] = {};
    ASSERT_TRUE(GetUsbMutexName(u"USB001", a));
    ASSERT_TRUE(GetUsbMutexName(u"USB002", b));
    // Equal names mean that users of either port contend for one mutex, and the Global prefix
    // extends that across sessions.
    EXPECT_EQ(std::u16string(a), std::u16string(b));
    EXPECT_EQ(std::u16string(a),
              u"Global\\<<<KWX-Mutex-vid_3c5e&pid_0a01#104233#"
              u"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}>>>");
    EXPECT_FALSE(GetUsbMutexName(u"USB003", none));
    EXPECT_FALSE(GetUsbMutexName(u"usb001", none));  // the port name compares exactly

    // Another printer model (other product id) behind the port is not this printer.
    twin.product_id = 0x0B01;
    // Rewriting the twin changes the product id behind USB001, so the port that was found above no
    // longer matches.
    ASSERT_TRUE(printer_sim::write_usb_twin(root / "sys", twin, &error));
    EXPECT_FALSE(GetUsbMutexName(u"USB001", none));
    unsetenv("CORVIX_ROOT");
    std::filesystem::remove_all(root);
}

}  // namespace
