// The card reader's unit number, found through the USB twin of a simulated printer in a test
// root's device tree, with the smart-card service stopped around the search.
#include "printer/readersearch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/sysinfo.h"
#include "devices/winsvc.h"
#include "printer_sim/devicetree.h"
#include "registry/regkey.h"

namespace {
namespace fs = std::filesystem;
using corvix::printer::DetectReaderUnitNumber;
using corvix::printer::ReaderSearchOptions;
using corvix::printer::SearchReaderUnitNumber;
using Place = printer_sim::UsbTwin::ReaderPlace;

// A file that does not exist reads as an empty string, so comparing with "" also covers a log that
// was never created.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test an empty root. The simulated printers, the registry values, the service log and
// the debugger output are all reached through it, so nothing carries over between tests.
class ReaderSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/readersearch-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Writing a twin again describes the same printer anew, which is how tests change its reader
    // between searches. The ASSERT leaves only this helper, so the calling test goes on after a
    // failure.
    void Twin(const printer_sim::UsbTwin& twin) {
        std::string error;
        ASSERT_TRUE(printer_sim::write_usb_twin(root_ / "sys", twin, &error)) << error;
    }
    // The path is asked for at each call, so this must run while CORVIX_ROOT still points to the
    // test's root.
    std::string DebugLines() { return Slurp(corvix::DebugOutputPath()); }
    fs::path root_;
};

TEST_F(ReaderSearchTest, ReaderPlacesAndInterfaceClasses) {
    // usbClass and secondClass say under which device interface classes the reader can be opened.
    // Rows three and four differ only in their options: with the second class tried the reader is
    // found, without it the result is -1.
    struct Case {
        const char* what;
        Place place;
        bool usbClass, secondClass;
        ReaderSearchOptions options;
        LONG want;
    } cases[] = {
        {"second child, read as the sibling", Place::kSecondChild, true, true, {}, 0x12345},
        {"first child", Place::kFirstChild, true, true, {}, 0x12345},
        {"first child, second class only", Place::kFirstChild, false, true, {}, 0x12345},
        {"first child, second class only, one class tried",
         Place::kFirstChild,
         false,
         true,
         {false, false},
         -1},
        {"the sibling is asked through the first class only",
         Place::kSecondChild,
         false,
         true,
         {},
         -1},
        {"no reader", Place::kNone, true, true, {}, -1},
    };
    // Each pass overwrites the twin of the pass before. The unit number is left at the twin's
    // default, which is the 0x12345 expected above.
    for (const Case& c : cases) {
        printer_sim::UsbTwin twin;
        twin.port_name = "USB002";
        twin.serial = 5501;
        twin.reader_place = c.place;
        twin.reader_usb_class = c.usbClass;
        twin.reader_second_class = c.secondClass;
        Twin(twin);
        EXPECT_EQ(SearchReaderUnitNumber(u"USB002", c.options), c.want) << c.what;
    }
}

TEST_F(ReaderSearchTest, PortsAndUnitNumbersThatFindNothing) {
    printer_sim::UsbTwin twin;
    twin.port_name = "USB002";
    Twin(twin);
    // Another printer on USB001 in a second hub, without a reader.
    printer_sim::UsbTwin other;
    other.port_name = "USB001";
    // Its own hub keeps this printer from overwriting the first one in the device tree.
    other.hub = 4;
    other.reader_place = Place::kNone;
    Twin(other);
    EXPECT_EQ(SearchReaderUnitNumber(u"USB002"), 0x12345);
    EXPECT_EQ(SearchReaderUnitNumber(u"USB001"), -1);
    EXPECT_EQ(SearchReaderUnitNumber(u"USB003"), -1);
    EXPECT_EQ(SearchReaderUnitNumber(u"usb002"), -1);  // values compare exactly
    // A mere beginning of a port name does not match either, and a null name gives -1 like an
    // unknown port.
    EXPECT_EQ(SearchReaderUnitNumber(u"USB00"), -1);
    EXPECT_EQ(SearchReaderUnitNumber(nullptr), -1);

    // A reader that has no unit number: reported with the system error (50).
    twin.reader_unit = -1;
    Twin(twin);
    EXPECT_EQ(SearchReaderUnitNumber(u"USB002"), -1);
    // 50 is ERROR_NOT_SUPPORTED. The reader was found and opened here, and only the question for
    // its number failed.
    EXPECT_NE(DebugLines().find("Failed to get device unit number:50"), std::string::npos);
    // A reader that is not there under the class asked: the open fails (2).
    twin.reader_unit = 7;
    twin.reader_usb_class = false;
    twin.reader_place = Place::kFirstChild;
    Twin(twin);
    // The first class fails to open and is logged with 2, ERROR_FILE_NOT_FOUND. The second class
    // then yields 7, so a logged failure does not mean that the search failed.
    EXPECT_EQ(SearchReaderUnitNumber(u"USB002"), 7);
    EXPECT_NE(DebugLines().find("Failed:2"), std::string::npos);
}

TEST_F(ReaderSearchTest, SilentSearchReportsNothing) {
    printer_sim::UsbTwin twin;
    twin.port_name = "USB001";
    twin.reader_unit = -1;
    Twin(twin);
    // The same missing unit number that was reported in the test above. The second option turned
    // off keeps the debugger output empty.
    EXPECT_EQ(SearchReaderUnitNumber(u"USB001", {false, false}), -1);
    EXPECT_EQ(DebugLines(), "");
}

TEST_F(ReaderSearchTest, TheServiceStopsBeforeAndStartsAfter) {
    printer_sim::UsbTwin twin;
    twin.port_name = "USB001";
    Twin(twin);
    EXPECT_EQ(DetectReaderUnitNumber(u"USB001"), 0x12345);
    // The whole log is compared, so an extra stop or start, or the wrong order, fails the test.
    EXPECT_EQ(Slurp(root_ / "services.log"), "SCardSvr stop\nSCardSvr start\n");

    // A refused stop: the search runs all the same and the service stays running.
    {
        // The service's settings live in its registry key: RefuseStop makes the simulated service
        // turn down a stop, and State sets whether it is running.
        corvix::registry::Key k;
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\SCardSvr",
                           KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(k.SetDword(u"RefuseStop", 1), ERROR_SUCCESS);
        // Removed so that the next comparison sees only the lines of the next search.
        fs::remove(root_ / "services.log");
        EXPECT_EQ(DetectReaderUnitNumber(u"USB001"), 0x12345);
        // There is no start line, because the service was not stopped.
        EXPECT_EQ(Slurp(root_ / "services.log"), "SCardSvr stop refused\n");
        ASSERT_EQ(k.SetDword(u"RefuseStop", 0), ERROR_SUCCESS);
        // A service that was stopped already is started after the search.
        ASSERT_EQ(k.SetDword(u"State", SERVICE_STOPPED), ERROR_SUCCESS);
    }
    fs::remove(root_ / "services.log");
    // No printer has this port, and the service is started even though the search found nothing.
    // No stop line appears, since it was stopped beforehand.
    EXPECT_EQ(DetectReaderUnitNumber(u"USB009"), -1);
    EXPECT_EQ(Slurp(root_ / "services.log"), "SCardSvr start\n");
}

}  // namespace
