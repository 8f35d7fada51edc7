// GetReaderSN on the USB twin of a simulated printer in the test root's device tree.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "printer_sim/devicetree.h"
#include "registry/regkey.h"
#include "scripted_queue.h"

namespace bridgetest {
namespace {

namespace fs = std::filesystem;
using Place = printer_sim::UsbTwin::ReaderPlace;

// Twin builds the printer's USB devices under the test root, the export looks for the card reader
// there, and the other two helpers show its side effects: the number stored with the queue and the
// stop and start requests for the smart card service.
class ReaderSnTest : public ScriptedQueue {
protected:
    // The unit number is the result the tests expect when the reader is found. It is positive as a
    // 32-bit integer, so it cannot be mistaken for the -1 of a failed search.
    void Twin(Place place, bool usbClass = true, bool secondClass = true) {
        printer_sim::UsbTwin twin;
        twin.port_name = "USB002";
        twin.serial = 104233;
        twin.reader_place = place;
        twin.reader_usb_class = usbClass;
        twin.reader_second_class = secondClass;
        twin.reader_unit = 0x0BADCAFE;
        std::string error;
        ASSERT_TRUE(printer_sim::write_usb_twin(root_ / "sys", twin, &error)) << error;
    }
    // Returns 0xFFFFFFFE when the value is absent or not four bytes long. That differs from the
    // kept 1234 and from a stored -1, so either mistake would show.
    DWORD StoredNumber() {
        std::vector<BYTE> v;
        DWORD n = 0;
        if (Value(u"CORVIX_SETTING", u"ReaderSN", &v) && v.size() == 4)
            std::memcpy(&n, v.data(), 4);
        return v.size() == 4 ? n : 0xFFFFFFFE;
    }
    // Gives an empty string when the log does not exist, as after the tests remove it.
    std::string ServicesLog() {
        std::ifstream in(root_ / "services.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ReaderSnTest, FoundNumbersAreStoredOthersLeaveTheValue) {
    auto readerSn = BRIDGE_FN(GetReaderSN);
    // Put into the queue before each call; a search that finds nothing must leave it there.
    const DWORD kept = 1234;
    struct Case {
        const char* what;
        Place place;
        bool usbClass, secondClass;
        std::int32_t want;
    } cases[] = {
        {"no reader", Place::kNone, true, true, -1},
        {"the sibling asked through the first class only", Place::kSecondChild, false, true, -1},
        {"first child, USB device interface path", Place::kFirstChild, true, false, 0x0BADCAFE},
        {"second child", Place::kSecondChild, true, false, 0x0BADCAFE},
        {"first child, second class only", Place::kFirstChild, false, true, 0x0BADCAFE},
    };
    for (const Case& c : cases) {
        SetValue(u"CORVIX_SETTING", u"ReaderSN", REG_DWORD, &kept, 4);
        Twin(c.place, c.usbClass, c.secondClass);
        // Removed so that the log holds the requests of this one call.
        fs::remove(root_ / "services.log");
        EXPECT_EQ(readerSn(name_.c_str(), u"USB002"), c.want) << c.what;
        EXPECT_EQ(StoredNumber(), c.want == -1 ? kept : static_cast<DWORD>(c.want)) << c.what;
        // The service is stopped and started in the cases without a result too, so a failed search
        // does not leave it stopped.
        EXPECT_EQ(ServicesLog(), "SCardSvr stop\nSCardSvr start\n") << c.what;
    }
    // A port that matches no printer.
    SetValue(u"CORVIX_SETTING", u"ReaderSN", REG_DWORD, &kept, 4);
    // The device tree still holds the last case's twin on USB002, so the mismatch is in the port
    // name alone.
    EXPECT_EQ(readerSn(name_.c_str(), u"USB001"), -1);
    EXPECT_EQ(StoredNumber(), kept);
    // A queue that does not open: the number all the same.
    EXPECT_EQ(readerSn(u"No Such Queue", u"USB002"), 0x0BADCAFE);
}

TEST_F(ReaderSnTest, TheServiceIsAskedToStartAfterAFailedStop) {
    Twin(Place::kSecondChild);
    corvix::registry::Key k;
    // The service's behaviour is steered through values of its registry key, which has to exist
    // before they are set.
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\SCardSvr",
                       KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword(u"RefuseStop", 1), ERROR_SUCCESS);
    EXPECT_EQ(BRIDGE_FN(GetReaderSN)(name_.c_str(), u"USB002"), 0x0BADCAFE);
    // A refused stop does not end the search: the number is still found, and the log has no
    // further request.
    EXPECT_EQ(ServicesLog(), "SCardSvr stop refused\n");
    // Stopped before the call: started after it.
    ASSERT_EQ(k.SetDword(u"RefuseStop", 0), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword(u"State", 1), ERROR_SUCCESS);
    fs::remove(root_ / "services.log");
    EXPECT_EQ(BRIDGE_FN(GetReaderSN)(name_.c_str(), u"USB002"), 0x0BADCAFE);
    // With the service already stopped there is no stop request, just the start.
    EXPECT_EQ(ServicesLog(), "SCardSvr start\n");
}

}  // namespace
}  // namespace bridgetest
