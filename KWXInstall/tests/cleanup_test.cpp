// The clean-up steps over a root's INF store and device tree: reader drivers removed, INF
// look-ups, and the reader driver dates.
#include "cleanup_fixture.h"

namespace install_test {
namespace {

using corvix::install::ProgramBuild;
using corvix::install::TInstaller;

// Each test fills a fresh root with staged INFs, device folders or both, runs one clean-up or
// look-up step of a TInstaller, and judges it by what is left in the INF folder, the device tree,
// the registry and the logs. Staging returns the oemN.inf name an INF was given, and the checks
// use that name rather than the source name. The integer passed to the removal steps selects
// printer or readers: 0 takes the printer's things and leaves the readers', 1 does the reverse.
class CleanupTest : public RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // With no DebugLevel value the log threshold is 8, and a line with a lower number is
        // dropped, which could leave the log check below nothing to find.
        ASSERT_TRUE(SetMachineDword(kProductKey, u"DebugLevel", 1));
    }
};

TEST_F(CleanupTest, ReaderDriversGoWithTheirDevices) {
    const StagedStore staged = StageAll();
    const Devices devices = AddDevices(root_);
    TInstaller installer(ProgramBuild());
    EXPECT_EQ(installer.UninstallOldDrivers(1), 0);
    EXPECT_FALSE(fs::exists(Inf() / staged.usbReader));
    EXPECT_FALSE(fs::exists(Inf() / staged.contactless));
    EXPECT_TRUE(fs::exists(Inf() / staged.system));
    EXPECT_TRUE(fs::exists(Inf() / staged.unrelated));
    EXPECT_FALSE(MachineKeyExists(std::u16string(kOemInfRecords) + u"\\" +
                                  corvix::Utf8ToUtf16(staged.usbReader)));
    EXPECT_TRUE(MachineKeyExists(std::u16string(kOemInfRecords) + u"\\" +
                                 corvix::Utf8ToUtf16(staged.system)));
    // The USB reader's folder holds just an instance_id file, so it has to be matched without a
    // hardware id list; the contactless one has both.
    EXPECT_FALSE(fs::exists(devices.usbReader));
    EXPECT_FALSE(fs::exists(devices.contactless));
    EXPECT_TRUE(fs::exists(devices.printer));
    const std::string removed = ReadAll(root_ / "run/devices-removed.log");
    EXPECT_NE(removed.find("USB\\VID_04E6&PID_512A\\77"), std::string::npos) << removed;
    EXPECT_NE(removed.find("SWD\\SDI010\\1"), std::string::npos) << removed;
    const std::string log = ReadAll(LogFile());
    // The log is UTF-16 with the low byte first, so the 12 characters of the id make 24 bytes. The
    // length is passed because the text holds zero bytes, and the zero before a digit is spelled
    // with three octal digits so that it does not swallow that digit.
    EXPECT_NE(log.find(std::string("u\0s\0b\0\\\0v\0i\0d\0_\0000\0004\0e\0006\0", 24)),
              std::string::npos)
        << "the removal names the id in lower case";
}

TEST_F(CleanupTest, PrinterDevicesGoWhateverTheCaseOfTheirIds) {
    // No INF is staged here, and the step must still find the devices and return 0.
    const Devices devices = AddDevices(root_);
    TInstaller installer(ProgramBuild());
    EXPECT_EQ(installer.UninstallOldDrivers(0), 0);
    EXPECT_FALSE(fs::exists(devices.printer));
    EXPECT_FALSE(fs::exists(devices.printer / "3-1:1.0")) << "with its printer-class child";
    // This device names the printer in its second hardware id and in upper case, so both a
    // case-sensitive comparison and one that stops at the first id would miss it.
    EXPECT_FALSE(fs::exists(devices.upperCase));
    EXPECT_TRUE(fs::exists(devices.twinReader));
    EXPECT_TRUE(fs::exists(devices.usbReader));
    EXPECT_TRUE(fs::exists(devices.contactless));
}

TEST_F(CleanupTest, FindInfPathNamesTheFirstMatchAndAlwaysGivesMinusOne) {
    const StagedStore staged = StageAll();
    TInstaller installer(ProgramBuild());
    struct Case {
        const char* id;
        std::string expected;
    };
    const Case cases[] = {
        {"USB\\VID_04E6&PID_512A", staged.usbReader},
        // Only the first 31 characters count.
        {"Contactless\\SDI010_Contactless_Reader_and_more", staged.contactless},
        {"Corvix", staged.system},
        {"USB\\VID_FFFF&PID_FFFF", "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        char out[65536];
        // The preset text tells "no match, buffer left alone" from "an empty string was written".
        std::strcpy(out, "untouched");
        // The result is -1 for a hit and a miss alike, so a caller has to look at the buffer to
        // learn whether an INF was found.
        EXPECT_EQ(installer.FindInfPath(c.id, out, sizeof out), -1);
        EXPECT_EQ(std::string(out), c.expected);
    }
}

TEST_F(CleanupTest, ReaderDriverDatesAgainstTheGivenOnes) {
    TInstaller installer(ProgramBuild());
    Stage("usbreader.inf");  // DriverVer 05/10/2012
    EXPECT_EQ(installer.IsOlderSCDriverPresent("01/01/2000", "01/01/2000"), -2)
        << "only one reader's INF";
    Stage("contactless.inf");  // DriverVer 06/20/2013
    struct Case {
        const char *usb, *contactless;
        int expected;
    };
    // The result is -1 if either staged date is older than the given one, 1 if both are newer, and
    // 0 otherwise. 05/10/2012 equals the staged USB date, so the second case gives 0 although
    // 06/20/2013 is newer than 01/01/2013. The first case needs the year compared first: as plain
    // text 12/31/2012 would sort after 06/20/2013.
    for (const Case& c :
         {Case{"01/21/2010", "12/31/2012", 1}, Case{"05/10/2012", "01/01/2013", 0},
          Case{"05/11/2012", "01/01/2013", -1}, Case{"01/01/2012", "06/21/2013", -1},
          Case{"05/10/2012", "06/20/2013", 0}}) {
        SCOPED_TRACE(std::string(c.usb) + " " + c.contactless);
        EXPECT_EQ(installer.IsOlderSCDriverPresent(c.usb, c.contactless), c.expected);
    }
}

TEST_F(CleanupTest, InfWithoutDriverVerCountsAsMissing) {
    TInstaller installer(ProgramBuild());
    // The id stands in a comment line of the INF and there is no DriverVer entry, so the reader
    // has no date to compare.
    WriteAll(Inf() / "oem5.inf",
             "[Version]\r\nSignature=\"$Windows NT$\"\r\n; USB\\VID_04E6&PID_512A\r\n");
    Stage("contactless.inf");
    EXPECT_EQ(installer.IsOlderSCDriverPresent("01/01/2000", "01/01/2000"), -2);
}

TEST_F(CleanupTest, DeleteInfFileKinds) {
    TInstaller installer(ProgramBuild());
    struct Case {
        int kind;
        std::vector<const char*> gone;
    };
    const std::vector<const char*> all = {"KWXSQ.inf", "usbreader.inf", "contactless.inf",
                                          "unrelated.inf"};
    // Kinds other than 0 and 1 delete nothing and still return 0.
    for (const Case& c : {Case{0, {"KWXSQ.inf"}}, Case{1, {"usbreader.inf", "contactless.inf"}},
                          Case{2, {}}, Case{7, {}}}) {
        SCOPED_TRACE(c.kind);
        fs::remove_all(Inf());
        fs::create_directories(Inf());
        std::map<std::string, std::string> staged;
        for (const char* n : all)
            staged[n] = Stage(n);
        // Read-only files go as well.
        ::chmod((Inf() / staged["KWXSQ.inf"]).c_str(), 0444);
        EXPECT_EQ(installer.DeleteInfFile(c.kind), 0);
        for (const char* n : all) {
            // The std::string makes the search compare text; with a plain pointer it would compare
            // addresses.
            const bool gone =
                std::find(c.gone.begin(), c.gone.end(), std::string(n)) != c.gone.end();
            EXPECT_EQ(fs::exists(Inf() / staged[n]), !gone) << n;
        }
    }
}

}  // namespace
}  // namespace install_test
