// Queue settings across an upgrade, against spoolerd with the real settings library: the three
// DEVMODEs of the system's queues go to the temporary folder and come back.
#include "base/module.h"
#include "installer_fixture.h"
#include "printer/devmode.h"
#include "settings/corvixddm.h"

namespace install_test {
namespace {

using corvix::install::kNetworkDriver;
using corvix::install::kUsbDriver;
using corvix::install::ProgramBuild;
using corvix::install::TInstaller;

class UpgradeTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        if (HasFatalFailure())
            return;
        InstallSettingsLibrary();
        AddDriver(kUsbDriver, u"CorvixDrv.dll");
        AddDriver(kNetworkDriver, u"CorvixDrv.dll");
        AddDriver(u"Other Card Printer", u"OtherDrv.dll");
        AddQueue(u"USB Card", u"NUL:", kUsbDriver);
        AddQueue(u"Net Card", u"NUL:", kNetworkDriver);
        AddQueue(u"Other", u"NUL:", u"Other Card Printer");
        const std::u16string dll = corvix::SpoolerDriverDirectory() + u"CorvixDDM.dll";
        library_ = LoadLibraryW(dll.c_str());
        ASSERT_NE(library_, nullptr);
        export_ = reinterpret_cast<ExportToXMLFn>(GetProcAddress(library_, "ExportToXML"));
        import_ = reinterpret_cast<ImportFromXMLFn>(GetProcAddress(library_, "ImportFromXML"));
        ASSERT_TRUE(export_ && import_);
    }
    void TearDown() override {
        if (library_)
            FreeLibrary(library_);
        SpoolerTest::TearDown();
    }

    static HANDLE Open(const std::u16string& queue) {
        std::u16string n = queue;
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(n.data(), &h, &d)) << GetLastError();
        return h;
    }

    // The shipped defaults with a few private fields changed, so each level is told apart.
    std::vector<BYTE> Settings(const std::u16string& queue, std::int8_t brightness, BYTE cardType) {
        std::vector<BYTE> dm(corvix::printer::kDevModeSize, 0);
        HANDLE h = Open(queue);
        const std::u16string defaults = corvix::SpoolerDriverDirectory() + u"CorvixDDM.xml";
        EXPECT_EQ(
            import_(h, queue.c_str(), reinterpret_cast<DEVMODEW*>(dm.data()), defaults.c_str()), 0);
        ClosePrinter(h);
        auto* d = reinterpret_cast<_tagCorvixDevMode*>(dm.data());
        d->Brightness = brightness;
        d->CardType = cardType;
        return dm;
    }

    static void Store(const std::u16string& queue, DWORD level, std::vector<BYTE> dm) {
        HANDLE h = Open(queue);
        auto* devmode = reinterpret_cast<DEVMODEW*>(dm.data());
        if (level == 2) {
            DWORD need = 0;
            GetPrinterW(h, 2, nullptr, 0, &need);
            std::vector<BYTE> info(need);
            ASSERT_TRUE(GetPrinterW(h, 2, info.data(), need, &need));
            auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
            pi->pDevMode = devmode;
            pi->pSecurityDescriptor = nullptr;
            EXPECT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
        } else {
            PRINTER_INFO_9W pi{devmode};
            EXPECT_TRUE(SetPrinterW(h, level, reinterpret_cast<LPBYTE>(&pi), 0)) << GetLastError();
        }
        ClosePrinter(h);
    }

    static std::vector<BYTE> Stored(const std::u16string& queue, DWORD level) {
        HANDLE h = Open(queue);
        DWORD need = 0;
        GetPrinterW(h, level, nullptr, 0, &need);
        std::vector<BYTE> info(need);
        std::vector<BYTE> out;
        if (need && GetPrinterW(h, level, info.data(), need, &need)) {
            const DEVMODEW* dm = level == 2
                                     ? reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode
                                     : reinterpret_cast<PRINTER_INFO_9W*>(info.data())->pDevMode;
            if (dm) {
                const BYTE* b = reinterpret_cast<const BYTE*>(dm);
                out.assign(b, b + dm->dmSize + dm->dmDriverExtra);
            }
        }
        ClosePrinter(h);
        return out;
    }

    // A level's DEVMODE as the settings library writes it.
    std::string Exported(const std::u16string& queue, DWORD level) {
        std::vector<BYTE> dm = Stored(queue, level);
        if (dm.empty())
            return {};
        HANDLE h = Open(queue);
        const std::u16string path = u"C:\\exported.xml";
        fs::remove(root_ / "drive_c/exported.xml");
        EXPECT_EQ(export_(h, queue.c_str(), reinterpret_cast<DEVMODEW*>(dm.data()), path.c_str()),
                  0);
        ClosePrinter(h);
        return ReadAll(root_ / "drive_c/exported.xml");
    }

    static DWORD CfgChange(const std::u16string& queue) {
        HANDLE h = Open(queue);
        DWORD value = 0xFFFFFFFF, type = 0, need = 0;
        if (GetPrinterDataExW(h, u"CORVIX_SETTING", u"CfgChange", &type,
                              reinterpret_cast<LPBYTE>(&value), sizeof value,
                              &need) != ERROR_SUCCESS)
            value = 0xFFFFFFFF;
        ClosePrinter(h);
        return value;
    }
    static void SetCfgChange(const std::u16string& queue, DWORD value) {
        HANDLE h = Open(queue);
        SetPrinterDataExW(h, u"CORVIX_SETTING", u"CfgChange", REG_DWORD,
                          reinterpret_cast<LPBYTE>(&value), sizeof value);
        ClosePrinter(h);
    }

    // The system's queues with their settings: "USB Card" with a per-user DEVMODE, "Net Card"
    // without one, "Other" of another driver.
    void FillQueues() {
        Store(u"USB Card", 2, Settings(u"USB Card", 5, 1));
        Store(u"USB Card", 9, Settings(u"USB Card", -7, 2));
        Store(u"Net Card", 2, Settings(u"Net Card", 3, 3));
        Store(u"Other", 2, Settings(u"Other", 9, 1));
        for (const char16_t* q : {u"USB Card", u"Net Card", u"Other"})
            SetCfgChange(q, 17);
    }
    // The new driver's queues start from zeroed settings.
    static void ZeroQueues() {
        std::vector<BYTE> zero(corvix::printer::kDevModeSize, 0);
        auto* dm = reinterpret_cast<DEVMODEW*>(zero.data());
        dm->dmSize = 220;
        dm->dmDriverExtra = 8167;
        Store(u"USB Card", 2, zero);
        Store(u"USB Card", 9, zero);
        Store(u"Net Card", 2, zero);
    }
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Temp()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    HMODULE library_ = nullptr;
    ExportToXMLFn export_ = nullptr;
    ImportFromXMLFn import_ = nullptr;
};

TEST_F(UpgradeTest, SaveAndRestoreBringBackEveryLevel) {
    FillQueues();
    const std::vector<BYTE> other = Stored(u"Other", 2);
    TInstaller installer(ProgramBuild());
    std::vector<std::u16string> told;
    installer.SetDevModeBroadcast([&](const std::u16string& q) { told.push_back(q); });

    ASSERT_EQ(installer.SaveDevmodeForPrinters(), 0);
    EXPECT_EQ(TempFiles(),
              (std::vector<std::string>{"Net Card_2.xml", "Net Card_8.xml", "USB Card_2.xml",
                                        "USB Card_8.xml", "USB Card_9.xml"}));
    const std::string usb2 = ReadAll(Temp() / "USB Card_2.xml");
    const std::string usb9 = ReadAll(Temp() / "USB Card_9.xml");
    const std::string net2 = ReadAll(Temp() / "Net Card_2.xml");
    EXPECT_TRUE(usb2 == Exported(u"USB Card", 2));
    EXPECT_TRUE(usb2 != usb9);

    ZeroQueues();
    ASSERT_TRUE(Exported(u"USB Card", 2) != usb2);
    ASSERT_EQ(installer.RestoreDevmodeForPrinters(), 0);
    EXPECT_TRUE(Exported(u"USB Card", 2) == usb2);
    EXPECT_TRUE(Exported(u"USB Card", 8) == usb2);
    EXPECT_TRUE(Exported(u"USB Card", 9) == usb9);
    EXPECT_TRUE(Exported(u"Net Card", 2) == net2);
    EXPECT_EQ(reinterpret_cast<const _tagCorvixDevMode*>(Stored(u"USB Card", 9).data())->Brightness,
              -7);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(CfgChange(u"USB Card"), 0u);
    EXPECT_EQ(CfgChange(u"Net Card"), 0u);
    EXPECT_EQ(CfgChange(u"Other"), 17u);
    EXPECT_EQ(Stored(u"Other", 2), other);
    EXPECT_EQ(std::count(told.begin(), told.end(), u"USB Card"), 3);
    EXPECT_EQ(std::count(told.begin(), told.end(), u"Net Card"), 2);
}

TEST_F(UpgradeTest, MissingFileLeavesTheOtherLevelsRestored) {
    FillQueues();
    TInstaller installer(ProgramBuild());
    ASSERT_EQ(installer.SaveDevmodeForPrinters(), 0);
    const std::string usb2 = ReadAll(Temp() / "USB Card_2.xml");
    const std::string usb9 = ReadAll(Temp() / "USB Card_9.xml");
    fs::remove(Temp() / "USB Card_8.xml");
    ZeroQueues();
    installer.RestoreDevmodeForPrinters();
    EXPECT_TRUE(Exported(u"USB Card", 2) == usb2);
    EXPECT_TRUE(Exported(u"USB Card", 9) == usb9);
    EXPECT_EQ(CfgChange(u"USB Card"), 0u);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(UpgradeTest, QueueMadeAgainGetsItsPerUserSettingsBack) {
    FillQueues();
    TInstaller installer(ProgramBuild());
    ASSERT_EQ(installer.SaveDevmodeForPrinters(), 0);
    const std::string usb9 = ReadAll(Temp() / "USB Card_9.xml");
    // The upgrade removes the queue with the old driver and makes it again.
    HANDLE h = Open(u"USB Card");
    ASSERT_TRUE(DeletePrinter(h));
    ClosePrinter(h);
    AddQueue(u"USB Card", u"NUL:", kUsbDriver);
    ASSERT_TRUE(Stored(u"USB Card", 9).empty());
    EXPECT_EQ(installer.RestoreDevmodeForPrinters(), 0);
    EXPECT_TRUE(Exported(u"USB Card", 9) == usb9);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(UpgradeTest, FileNotMadeByTheInstallerIsNotImported) {
    FillQueues();
    TInstaller installer(ProgramBuild());
    ASSERT_EQ(installer.SaveDevmodeForPrinters(), 0);
    const std::string usb2 = ReadAll(Temp() / "USB Card_2.xml");
    // Another account's file and a link in place of the installer's files.
    // (Levels 2 and 8 are one DEVMODE in this spooler, so both files are planted.)
    for (const char* level : {"_2.xml", "_8.xml"}) {
        const fs::path usb = Temp() / (std::string("USB Card") + level);
        const fs::path net = Temp() / (std::string("Net Card") + level);
        ASSERT_EQ(::chown(usb.c_str(), 1000, 1000), 0);
        const fs::path elsewhere = root_ / (std::string("elsewhere") + level);
        WriteAll(elsewhere, ReadAll(net));
        fs::remove(net);
        fs::create_symlink(elsewhere, net);
    }
    ZeroQueues();
    const std::string zeroed = Exported(u"USB Card", 2);
    EXPECT_EQ(installer.RestoreDevmodeForPrinters(), -1);
    EXPECT_TRUE(Exported(u"USB Card", 2) == zeroed);
    EXPECT_TRUE(Exported(u"Net Card", 2) == zeroed);
    EXPECT_TRUE(Exported(u"USB Card", 9) != zeroed) << "its own file is still imported";
}

TEST_F(UpgradeTest, QueueNameWithASlashFailsAloneAndWritesNothingOutsideTemp) {
    FillQueues();
    const std::u16string odd = u"a/../../../Card";
    HANDLE h = corvix::spooler::test_support::AddTestQueue(odd, u"NUL:", kUsbDriver);
    if (h == nullptr)
        GTEST_SKIP() << "the spooler takes no such name: " << GetLastError();
    ClosePrinter(h);
    Store(odd, 2, Settings(odd, 1, 1));
    TInstaller installer(ProgramBuild());
    EXPECT_EQ(installer.SaveDevmodeForPrinters(), -1);
    EXPECT_EQ(TempFiles(),
              (std::vector<std::string>{"Net Card_2.xml", "Net Card_8.xml", "USB Card_2.xml",
                                        "USB Card_8.xml", "USB Card_9.xml"}));
    for (const auto& e : fs::recursive_directory_iterator(root_ / "drive_c"))
        EXPECT_FALSE(e.path().filename().string().find("Card_") != std::string::npos &&
                     e.path().parent_path() != Temp())
            << e.path();
    EXPECT_EQ(installer.RestoreDevmodeForPrinters(), -1);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(UpgradeTest, UpgradeBringsAnOlderDevmodeToTheCurrentSize) {
    std::vector<BYTE> old(6000);
    for (std::size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<BYTE>(i * 13 + 1);
    auto* dm = reinterpret_cast<DEVMODEW*>(old.data());
    dm->dmSize = 220;
    dm->dmDriverExtra = 6000 - 220;
    Store(u"USB Card", 2, old);
    Store(u"Other", 2, old);
    TInstaller installer(ProgramBuild());
    EXPECT_EQ(installer.UpgradeDevmodeForPrinters(), 0);
    const std::vector<BYTE> now = Stored(u"USB Card", 2);
    ASSERT_EQ(now.size(), 8387u);
    const auto* up = reinterpret_cast<const DEVMODEW*>(now.data());
    EXPECT_EQ(up->dmSize, 220);
    EXPECT_EQ(up->dmDriverExtra, 8167);
    std::vector<BYTE> expected(8387, 0);
    std::copy(old.begin(), old.end(), expected.begin());
    reinterpret_cast<DEVMODEW*>(expected.data())->dmDriverExtra = 8167;
    EXPECT_EQ(now, expected);
    EXPECT_EQ(Stored(u"Other", 2), old);
}

}  // namespace
}  // namespace install_test
