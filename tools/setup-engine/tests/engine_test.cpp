// The setup engine in a root served by spoolerd: it installs from media with the installer
// program, checks the result, and removes it again.
#include <algorithm>

#include "engine_fixture.h"

namespace install_test {
namespace {

using corvix::install::kNetworkDriver;

// The root's files (but the engine's media, the spooler's own run files and the shared data
// folder, which stays) and the machine part of the registry as regtool exports it.
struct Snapshot {
    // Paths relative to the root, directories included, in sorted order so that two snapshots
    // compare with a plain ==.
    std::vector<std::string> files;
    std::string registry;
};

// Walks the root for the file list, then runs regtool as a separate process for the registry text.
// Both halves leave out what legitimately changes or stays behind, so that an install followed by
// an uninstall should give equal snapshots.
Snapshot Take(const fs::path& root) {
    Snapshot s;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // drive_c/Users: the account's own registry, made at its first use.
        if (rel == "media" || rel == "run" || rel == "drive_c/ProgramData/KWX Series Q" ||
            rel == "drive_c/Users" || rel.rfind("HKLM", 0) == 0 || rel.rfind("registry", 0) == 0 ||
            rel == "spoolerd.log") {
            // Skipping the entry alone would still list its contents, so the walk is also told not
            // to descend into it.
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        s.files.push_back(rel);
    }
    // Directory iteration has no fixed order, so unsorted lists could differ with the same files
    // present.
    std::sort(s.files.begin(), s.files.end());
    FILE* p = ::popen(("'" + (Bin() / "regtool").string() + "' --root '" + root.string() +
                       "' export HKEY_LOCAL_MACHINE 2>&1")
                          .c_str(),
                      "r");
    char buf[4096];
    std::string text;
    // Windows' own keys (which every machine has) hold the elevation entry, which stays.
    bool windowsKey = false;
    // If regtool's pipe cannot be opened the text stays empty, which the test's check on the first
    // snapshot catches.
    while (p && std::fgets(buf, sizeof buf, p)) {
        const std::string line = buf;
        // A line starting with "[" opens a key and decides for the value lines after it. The
        // Software key is matched exactly, so Software\Tarsen is still recorded, while for
        // Software\Microsoft the prefix drops the whole subtree.
        if (line.rfind("[", 0) == 0)
            windowsKey = line == "[HKEY_LOCAL_MACHINE\\Software]\n" ||
                         line.rfind("[HKEY_LOCAL_MACHINE\\Software\\Microsoft", 0) == 0;
        if (!windowsKey)
            text += line;
    }
    if (p)
        ::pclose(p);
    s.registry = text;
    return s;
}

TEST_F(EngineTest, NetworkInstallThenUninstall) {
    std::string out;
    ASSERT_EQ(
        Engine("install --media '" + media_.string() +
                   "' --port network --printer 127.0.0.1 --location Hall --comment 'Front desk'",
               &out),
        0)
        << out << ReadAll(root_ / "spoolerd.log");
    EXPECT_EQ(QueueNames(), std::vector<std::u16string>{kNetworkDriver});
    EXPECT_TRUE(fs::exists(root_ / "drive_c/Program Files (x86)/Tarsen/KWX Series Q/KWXToolBox/"
                                   "KWXToolBox.exe"));
    for (const char* sub : {"Library", "Config", "Firmware", "LUTs"})
        EXPECT_TRUE(fs::is_directory(root_ / "drive_c/ProgramData/KWX Series Q" / sub)) << sub;
    EXPECT_TRUE(fs::exists(System() / "CorvixInstall64.exe"));
    HKEY k = nullptr;
    // The product key has to exist here, so the failed read below means that just the preset is
    // gone, not the whole key.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_NE(RegQueryValueExW(k, u"IpAddress", nullptr, &type, nullptr, &size), ERROR_SUCCESS)
        << "the preset is removed again";
    RegCloseKey(k);
    EXPECT_EQ(Engine("detect", &out), 0) << out;
    // Engine merges stderr into the output, so the exact match also shows that detect printed no
    // warning.
    EXPECT_EQ(out, "1\n");

    ASSERT_EQ(Engine("uninstall", &out), 0) << out;
    EXPECT_TRUE(QueueNames().empty());
    EXPECT_FALSE(fs::exists(root_ / "drive_c/Program Files (x86)/Tarsen"));
    EXPECT_FALSE(fs::exists(System() / "CorvixInstall64.exe"));
    EXPECT_FALSE(MachineKeyExists(u"Software\\Wow6432Node\\Tarsen"));
    EXPECT_FALSE(MachineKeyExists(kProductKey));
    // The program file is gone by now, so the engine answers 0 without starting it and exits 2.
    EXPECT_EQ(Engine("detect", &out), 2);
    EXPECT_EQ(out, "0\n");
}

TEST_F(EngineTest, UninstallLeavesTheRootAsItWas) {
    const Snapshot before = Take(root_);
    // Guards the comparison at the end: two empty exports would be equal and prove nothing.
    ASSERT_FALSE(before.registry.empty());
    std::string out;
    ASSERT_EQ(Engine("install --media '" + media_.string() + "' --port network --printer 127.0.0.1",
                     &out),
              0)
        << out;
    ASSERT_EQ(Engine("uninstall", &out), 0) << out;
    const Snapshot after = Take(root_);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.registry, before.registry);
}

// Gives the queue a setting that differs from the shipped defaults, exports it as XML, upgrades,
// and exports again. Equal XML means the setting survived the removal and reinstall of the queue.
TEST_F(EngineTest, UpgradeKeepsTheQueuesSettings) {
    std::string out;
    // Carries no --port: upgrade chooses network itself, and only the install call adds the
    // option.
    const std::string media = "--media '" + media_.string() + "' --printer 127.0.0.1";
    ASSERT_EQ(Engine("install --port network " + media, &out), 0) << out;
    // The queue's settings changed from the shipped defaults.
    std::u16string queue = kNetworkDriver;
    const std::u16string dll = corvix::SpoolerDriverDirectory() + u"CorvixDDM.dll";
    HMODULE library = LoadLibraryW(dll.c_str());
    ASSERT_NE(library, nullptr);
    auto import = reinterpret_cast<int (*)(HANDLE, const WCHAR*, DEVMODEW*, const WCHAR*)>(
        GetProcAddress(library, "ImportFromXML"));
    auto exportTo = reinterpret_cast<int (*)(HANDLE, const WCHAR*, const DEVMODEW*, const WCHAR*)>(
        GetProcAddress(library, "ExportToXML"));
    ASSERT_TRUE(import && exportTo);
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(queue.data(), &h, &all));
    std::vector<BYTE> dm(8387);
    const std::u16string defaults = corvix::SpoolerDriverDirectory() + u"CorvixDDM.xml";
    // Starts from the shipped defaults so that the buffer is a complete DEVMODE before a single
    // byte in it is changed.
    ASSERT_EQ(import(h, queue.c_str(), reinterpret_cast<DEVMODEW*>(dm.data()), defaults.c_str()),
              0);
    dm[233] = 7;  // Brightness
    PRINTER_INFO_9W pi9{reinterpret_cast<DEVMODEW*>(dm.data())};
    // Level 9 is the per-user default DEVMODE; the lambda below reads the same level back.
    ASSERT_TRUE(SetPrinterW(h, 9, reinterpret_cast<LPBYTE>(&pi9), 0));
    // Captures by reference, so the call after the upgrade uses the newly opened `h` and the newly
    // looked up `exportTo`.
    auto exported = [&] {
        DWORD need = 0;
        GetPrinterW(h, 9, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        EXPECT_TRUE(GetPrinterW(h, 9, buf.data(), need, &need));
        // The old export goes first, so a failed second export cannot be mistaken for a match with
        // the first.
        fs::remove(root_ / "drive_c/level9.xml");
        EXPECT_EQ(exportTo(h, queue.c_str(),
                           reinterpret_cast<const PRINTER_INFO_9W*>(buf.data())->pDevMode,
                           u"C:\\level9.xml"),
                  0);
        return ReadAll(root_ / "drive_c/level9.xml");
    };
    const std::string before = exported();
    ClosePrinter(h);
    // `exportTo` is invalid from here on; it is looked up again after the upgrade, from the driver
    // library then installed.
    FreeLibrary(library);

    ASSERT_EQ(Engine("upgrade " + media, &out), 0) << out;
    library = LoadLibraryW(dll.c_str());
    ASSERT_TRUE(OpenPrinterW(queue.data(), &h, &all));
    exportTo = reinterpret_cast<int (*)(HANDLE, const WCHAR*, const DEVMODEW*, const WCHAR*)>(
        GetProcAddress(library, "ExportToXML"));
    // EXPECT_TRUE on the comparison keeps two whole XML texts out of the failure message.
    EXPECT_TRUE(exported() == before);
    // Starts at 9 so that the 0 expected below can only come from the queue's data.
    DWORD value = 9, type = 0, need = 0;
    EXPECT_EQ(GetPrinterDataExW(h, u"CORVIX_SETTING", u"CfgChange", &type,
                                reinterpret_cast<LPBYTE>(&value), sizeof value, &need),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);
    ClosePrinter(h);
    FreeLibrary(library);
    // Files with an extension count as leftovers of the upgrade; names without one are accepted.
    for (const auto& e : fs::directory_iterator(root_ / "drive_c/Windows/Temp"))
        EXPECT_EQ(e.path().extension(), "") << e.path();
}

// Exit code 0 already covers the INF, because the engine searches the store itself for a USB
// install. What remains to check is that no queue was made.
TEST_F(EngineTest, UsbInstallStagesTheInf) {
    std::string out;
    ASSERT_EQ(Engine("install --media '" + media_.string() + "' --port usb", &out), 0) << out;
    EXPECT_TRUE(QueueNames().empty());
}

TEST_F(EngineTest, MissingPiecesAreNamed) {
    std::string out;
    // Without the port monitor's interface no port, so no queue.
    fs::remove(media_ / "x64" / "CorvixPMUI.dll");
    // The engine goes through all its steps here and fails only in its final checks.
    EXPECT_NE(Engine("install --media '" + media_.string() + "' --port network --printer 127.0.0.1",
                     &out),
              0);
    // The queue must directly follow "without", and it is checked last, so this also shows that
    // both monitors and the driver were found.
    EXPECT_NE(out.find("installed without the network queue"), std::string::npos) << out;
    // Media that does not exist is refused by the first check in Install, before anything is
    // written.
    EXPECT_NE(Engine("install --media '" + (root_ / "nothing").string() + "' --port usb", &out), 0);
    EXPECT_NE(out.find("no x64\\CorvixInstall64.exe"), std::string::npos) << out;
}

}  // namespace
}  // namespace install_test
