// The installer program's tasks in a root served by spoolerd: its command line, an install from
// source media, the uninstall, detection and the clean-up's questions.
#include "kwxinstall/program.h"
#include "base/wstr.h"
#include "cleanup_fixture.h"
#include "devices/winsvc.h"
#include "secrets/secrets.h"
#include "ui/winuser.h"

namespace install_test {
namespace {

using corvix::install::kNetworkDriver;
using corvix::install::ProgramBuild;
using corvix::install::ProgramHooks;
using corvix::install::ProgramWords;
using corvix::install::RunProgram;
using corvix::install::TInstaller;

// SetUp writes these into the media's x64 folder with the file's own name as content, so they can
// be copied and looked for but not loaded. The three DLLs taken from Bin() and CorvixPMUI.dll are
// real files and must stay off this list, since the loop over it runs after they are copied and
// would write over them.
const char* const kPlaceholders[] = {"TVLKAuthenEncDec.dll", "CorvixRes.dll", "CorvixDrv.dll",
                                     "KWXNotify.exe",        "KWXNotify.dll", "ZonePlanner.dll",
                                     "CorvixUI.dll",         "CorvixDDM.dll"};
const char* const kBitmaps[] = {"KWX Series Q Test Card Landscape Front.bmp",
                                "KWX Landscape Back.bmp",
                                "KWX Series Q Test Card Portrait Front.bmp",
                                "KWX Portrait test card Back.bmp",
                                "magstripe.bmp",
                                "smartcard_4428.bmp",
                                "smartcard_4442.bmp",
                                "magstripe_portrait.bmp",
                                "smartcard_4428_portrait.bmp",
                                "smartcard_4442_portrait.bmp",
                                "Front_Hologram_Inhibit.bmp",
                                "Front_Hologram_Inhibit_Portrait.bmp",
                                "Mag_Signature_Inhibit.bmp",
                                "Mag_Signature_Inhibit_Portrait.bmp",
                                "JIS-II Mag Inhibit.bmp",
                                "JIS-II Mag Inhibit_portrait.bmp"};
const std::u16string kToolbox = u"C:\\Program Files (x86)\\Tarsen\\KWX Series Q\\KWXToolBox\\";

// Reads a string value under HKEY_LOCAL_MACHINE in the registry view given by the flag:
// KEY_WOW64_32KEY for the 32-bit side, 0 for the default. A missing key and a missing value come
// back as different marker texts, so a test can tell a deleted key from a deleted value. The byte
// count is left untouched when the key cannot be opened.
std::u16string ReadSz(REGSAM view, const std::u16string& key, const char16_t* name,
                      DWORD* bytes = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &k) != ERROR_SUCCESS)
        return u"<no key>";
    // Two bytes are held back from the size passed on, so the zeroed buffer keeps a terminator
    // whatever is read. A value over 8398 bytes makes the query fail and is reported as "<no
    // value>".
    WCHAR buf[4200] = {};
    DWORD type = 0, size = sizeof buf - 2;
    const LSTATUS rc =
        RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
    RegCloseKey(k);
    if (bytes)
        *bytes = size;
    if (rc != ERROR_SUCCESS)
        return u"<no value>";
    // The size is in bytes, hence the division. Trailing nulls are stripped, so a value stored
    // with its terminator and one stored without compare equal; a test that cares about the
    // difference has to look at the byte count.
    std::u16string v(buf, size / 2);
    while (!v.empty() && v.back() == u'\0')
        v.pop_back();
    return v;
}

bool WriteSz(REGSAM view, const std::u16string& key, const char16_t* name,
             const std::u16string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                        nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// Runs the program's tasks in the test process, with the source media as the current folder and
// the message boxes answered by the test. The state that carries over between two runs of one test
// is the root and the fixture's members, since Run makes a new installer for each call.
class ProgramTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        // A fatal assertion in the base's SetUp returns from that function alone, so without this
        // check the media would be built on a root that is not ready.
        if (HasFatalFailure())
            return;
        media_ = root_ / "media";
        // The comma operator makes both calls one loop body. Creating the folder again on the
        // second and third pass does nothing.
        for (const char* f : {"CorvixPM.dll", "CorvixLM.dll", "CorvixQVJ.dll"})
            fs::create_directories(media_ / "x64"),
                fs::copy_file(Bin() / f, media_ / "x64" / f, fs::copy_options::overwrite_existing);
        fs::copy_file(KWXINSTALL_TEST_PORTUI, media_ / "x64" / "CorvixPMUI.dll");
        for (const char* f : kPlaceholders)
            WriteAll(media_ / "x64" / f, f);
        for (const char* f : kBitmaps)
            WriteAll(media_ / f, f);
        WriteAll(media_ / "KWX_SeriesQ.CHM", "help");
        // The defaults file travels scrambled.
        WriteAll(root_ / "plain.xml", "<CorvixPrinterSettings/>");
        // The first argument is the file written and the second the file read. The scramble is its
        // own inverse, so the call that decodes the file during an install is used here to encode
        // it.
        corvix::install::ReadConfig((media_ / "Corvix.cfg").c_str(), (root_ / "plain.xml").c_str());
        fs::copy_file(TestData("KWXSQ.inf"), media_ / "KWXSQ.inf");
        // What the setup engine leaves: the toolbox's folder, its 32-bit KWXDir, the preset
        // address of the network port, and the native-image generator that records its calls.
        fs::create_directories(corvix::MapWindowsPath(kToolbox));
        // The toolbox folder is written to the 32-bit view, while the tests look for KWXDir under
        // the product key in the default view. A value found there was therefore put there by the
        // install.
        ASSERT_TRUE(WriteSz(KEY_WOW64_32KEY, u"Software\\Tarsen\\KWX Series Q Card Printer",
                            u"KWXDir", kToolbox));
        // The command line of a network install carries no address. The queue made in
        // NetworkInstallThenUninstall is expected on a port of this name.
        ASSERT_TRUE(WriteSz(0, std::u16string(kProductKey), u"IpAddress", u"127.0.0.94"));
        // A shell script takes the generator's place. printf repeats its format for each argument,
        // so a call with "uninstall" and "KWXToolBox" appends the line "uninstall|KWXToolBox|".
        // The bars show where one argument ends and the next begins, which matters for paths with
        // spaces.
        const fs::path generator = root_ / "drive_c/Windows/Runtime/nativeimage.exe";
        WriteAll(generator, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" +
                                (root_ / "generator.txt").string() + "'\necho >> '" +
                                (root_ / "generator.txt").string() + "'\n");
        // The script needs its execute bit to be started as a program.
        fs::permissions(generator, fs::perms(0755));
        // Saved just before the folder changes, so an empty previous_ tells TearDown that SetUp
        // stopped early and there is nothing to restore.
        previous_ = fs::current_path();
        fs::current_path(media_);
    }
    void TearDown() override {
        // The process leaves the media folder before the base's teardown deals with the root that
        // holds it.
        if (!previous_.empty())
            fs::current_path(previous_);
        SpoolerTest::TearDown();
    }

    // The task's exit code and what it printed.
    int Run(const std::u16string& line, std::string* printed = nullptr) {
        TInstaller installer(ProgramBuild());
        // The output goes to an unnamed temporary file, which disappears when it is closed, so
        // runs cannot see each other's text.
        std::FILE* out = std::tmpfile();
        const int rc = RunProgram(ProgramWords(line), installer, hooks_, out);
        // A stream that was written to must be repositioned before it is read; this also puts the
        // reading at the start.
        std::rewind(out);
        std::string text;
        char buf[256];
        // A line longer than the buffer arrives in pieces of up to 255 characters, and appending
        // them joins it again.
        while (std::fgets(buf, sizeof buf, out))
            text += buf;
        std::fclose(out);
        if (printed)
            *printed = text;
        return rc;
    }
    // Message boxes answered in order; each text is kept.
    void Answer(std::vector<int> answers) {
        // Replaces the answers that are left but does not clear asked_, so the texts of several
        // runs in one test add up.
        answers_ = std::move(answers);
        hooks_.messageBox = [this](const std::u16string& text, UINT) {
            asked_.push_back(corvix::Utf16ToUtf8(text));
            // A question beyond the prepared answers gets No, so an unexpected box does not stop
            // the test; it shows up in the size of asked_.
            if (answers_.empty())
                return IDNO;
            const int a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        };
    }

    fs::path media_, previous_;
    ProgramHooks hooks_;
    std::vector<int> answers_;
    std::vector<std::string> asked_;
};

// Covers command lines that end without installing anything. The option is matched without regard
// to case, as /DETECT and /install show.
TEST_F(ProgramTest, CommandLines) {
    Answer({});
    struct Case {
        const char16_t* line;
        int code;
        const char* printed;
    };
    // Expected for a line with no option and for an install with the wrong number of words: none
    // after /Install, or four after /install where the usage names three. An unknown option gets
    // its own message, and /Cleanup without its number fails with -1 and prints nothing.
    const std::string usage = "Usage: SetupHelper.exe /Install <PortType> <Location> <comment>\n";
    for (const Case& c : {Case{u"CorvixInstall64.exe", -1, usage.c_str()},
                          Case{u"CorvixInstall64.exe /Foo", -1, "Invalid option\n"},
                          Case{u"CorvixInstall64.exe /install usb a b c", -1, usage.c_str()},
                          Case{u"CorvixInstall64.exe /Install", -1, usage.c_str()},
                          Case{u"CorvixInstall64.exe /Cleanup", -1, ""},
                          Case{u"CorvixInstall64.exe /DETECT", 0, ""},
                          Case{u"CorvixInstall64.exe /PreUpgrade", 0, ""},
                          Case{u"CorvixInstall64.exe /PostUpgrade", 0, ""}}) {
        SCOPED_TRACE(corvix::Utf16ToUtf8(c.line));
        std::string printed;
        EXPECT_EQ(Run(c.line, &printed), c.code);
        EXPECT_EQ(printed, c.printed);
    }
    // No case may open a message box, not even /Cleanup, which stops before its questions when the
    // number is missing.
    EXPECT_TRUE(asked_.empty());
    // The program's own name is dropped, the quotes around a word are removed, and \" inside a
    // quoted word becomes a plain quote. The third argument therefore stays one word, a "b",
    // despite its space.
    EXPECT_EQ(ProgramWords(u"p \"/Install\" \"Network\" \"a \\\"b\\\"\" c"),
              (std::vector<std::u16string>{u"/Install", u"Network", u"a \"b\"", u"c"}));
}

// One root goes through install, detection, uninstall and detection again, so each part relies on
// the state the one before it left.
TEST_F(ProgramTest, NetworkInstallThenUninstall) {
    ASSERT_TRUE(SetMachineDword(kProductKey, u"DebugLevel", 1));
    // Longer than the queue's comment may be: of the 600 characters, the first 255 are expected in
    // the printer's record below.
    const std::u16string comment(600, u'c');
    EXPECT_EQ(Run(u"CorvixInstall64.exe /Install Network \"Main hall\" " + comment), 0);

    // The scrambled file is replaced by its decoded form under another name, and the text must
    // equal what SetUp scrambled.
    EXPECT_FALSE(fs::exists(media_ / "Corvix.cfg"));
    EXPECT_EQ(ReadAll(media_ / "CorvixDDM.xml"), "<CorvixPrinterSettings/>");
    HANDLE h = nullptr;
    std::u16string queue = kNetworkDriver;
    ASSERT_TRUE(OpenPrinterW(queue.data(), &h, nullptr)) << GetLastError();
    DWORD need = 0;
    // This call is meant to fail for lack of a buffer; it is made for the size it leaves in need.
    GetPrinterW(h, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need));
    const auto* pi = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    EXPECT_EQ(std::u16string(pi->pPortName), u"127.0.0.94");
    EXPECT_EQ(std::u16string(pi->pLocation), u"Main hall");
    EXPECT_EQ(std::u16string(pi->pComment), std::u16string(255, u'c'));
    ClosePrinter(h);
    // The toolbox path already ends in a backslash and the install adds one more, so the stored
    // value ends in two.
    EXPECT_EQ(ReadSz(0, kProductKey, u"KWXDir"), kToolbox + u"\\");
    std::string kek;
    EXPECT_TRUE(corvix::secrets::Read(corvix::secrets::kKeyEncryptionKey, &kek));
    // The whole file is compared, so the install must have called the generator exactly once, with
    // the full path of the toolbox program.
    EXPECT_EQ(
        ReadAll(root_ / "generator.txt"),
        "install|C:\\Program Files (x86)\\Tarsen\\KWX Series Q\\KWXToolBox\\KWXToolBox.exe|\n");
    // Detection answers through the exit code: 1 with the system in place, 0 at the end of this
    // test once it is removed.
    EXPECT_EQ(Run(u"CorvixInstall64.exe /Detect"), 1);
    EXPECT_TRUE(fs::exists(corvix::SpoolerDriverFolder() / "CorvixUI.dll"));

    // The uninstall starts from the media folder whatever folder the earlier runs left the process
    // in.
    fs::current_path(media_);
    EXPECT_EQ(Run(u"CorvixInstall64.exe /Uninstall"), 0);
    EXPECT_TRUE(QueueNames().empty());
    // The marker for a missing key, not a missing value: the product key itself has to go.
    EXPECT_EQ(ReadSz(0, kProductKey, u"KWXDir"), u"<no key>");
    DWORD bytes = 0;
    // The name of this value is the full path of the program, and its data asks Windows to start
    // that program as administrator.
    EXPECT_EQ(ReadSz(0, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
                     u"C:\\Windows\\System32\\CorvixInstall64.exe", &bytes),
              u"RUNASADMIN");
    // RUNASADMIN has 10 letters, 20 bytes in UTF-16, so the value is stored without a terminator.
    // ReadSz strips terminators, so the text comparison alone would not notice one.
    EXPECT_EQ(bytes, 20u);
    // The generator's file still holds the line of the install, so the new line is searched for.
    // This call names the toolbox without a path or extension.
    EXPECT_NE(ReadAll(root_ / "generator.txt").find("uninstall|KWXToolBox|\n"), std::string::npos);
    for (const char* f : {"CorvixUI.dll", "CorvixDDM.xml", "CorvixQVJ.dll", "magstripe.bmp"})
        EXPECT_FALSE(fs::exists(corvix::SpoolerDriverFolder() / f)) << f;
    for (const char* f : {"CorvixPM.dll", "CorvixLM.dll", "CorvixPMUI.dll"})
        EXPECT_FALSE(fs::exists(System() / f)) << f;
    EXPECT_EQ(Run(u"CorvixInstall64.exe /Detect"), 0);
}

// The INF goes into the store as oem0.inf, and its text must be that of the media's file. No queue
// is made, unlike the network install.
TEST_F(ProgramTest, UsbInstallStagesTheInfOnly) {
    EXPECT_EQ(Run(u"CorvixInstall64.exe /install usb"), 0);
    EXPECT_EQ(ReadAll(Inf() / "oem0.inf"), ReadAll(TestData("KWXSQ.inf")));
    EXPECT_TRUE(QueueNames().empty());
}

// Replaces the toolbox folder set by SetUp with a path that goes up above the drive's root. The
// install still succeeds, but the current folder must not change and the log must say why the
// folder was passed over.
TEST_F(ProgramTest, KwxDirThatClimbsIsNotUsed) {
    ASSERT_TRUE(SetMachineDword(kProductKey, u"DebugLevel", 1));
    ASSERT_TRUE(WriteSz(KEY_WOW64_32KEY, u"Software\\Tarsen\\KWX Series Q Card Printer", u"KWXDir",
                        u"C:\\..\\..\\etc\\x\\"));
    EXPECT_EQ(Run(u"CorvixInstall64.exe /install usb"), 0);
    EXPECT_EQ(fs::current_path(), media_);
    const std::string log = ReadAll(LogFile());
    const std::u16string line = u"is not on the machine's drive; not used";
    // The log holds UTF-16 text, so the line is searched for as raw bytes, two for each character.
    EXPECT_NE(log.find(std::string(reinterpret_cast<const char*>(line.data()), line.size() * 2)),
              std::string::npos);
}

// Adds to the media a root where the card reader parts are present as well: two service keys, the
// staged INF files and the devices. staged_ holds names to look up under Inf(), devices_ holds
// paths that are tested directly.
class CleanupProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        // Here a service is its registry key with an ImagePath; nothing is started. ServiceExists
        // looks at the key alone, so a deleted service is one whose key is gone.
        for (const char16_t* name : {u"s331dicl", u"sdi0102k"})
            ASSERT_TRUE(WriteSz(0, std::u16string(kServicesKey) + u"\\" + name, u"ImagePath",
                                u"C:\\Windows\\System32\\drivers\\reader.sys"));
        staged_ = StageAll();
        devices_ = AddDevices(root_);
    }
    static bool ServiceExists(const char16_t* name) {
        return MachineKeyExists(std::u16string(kServicesKey) + u"\\" + name);
    }
    StagedStore staged_;
    Devices devices_;
};

// The first run answers No and must leave everything in place yet still return 0. The second run
// on the same root answers Yes and confirms the notice that follows.
TEST_F(CleanupProgramTest, RemovingTheReaderDriversIsAsked) {
    Answer({IDNO});
    EXPECT_EQ(Run(u"CorvixInstall64.exe /Cleanup 1"), 0);
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_TRUE(fs::exists(Inf() / staged_.usbReader));
    EXPECT_TRUE(ServiceExists(u"sdi0102k"));

    Answer({IDYES, IDOK});
    EXPECT_EQ(Run(u"CorvixInstall64.exe /Cleanup 1"), 0);
    // One text from the first run and two from the second; index 2 is therefore the notice shown
    // after the Yes.
    EXPECT_EQ(asked_.size(), 3u);
    EXPECT_EQ(asked_[2],
              "Selecting YES may affect other Smart Card devices connected to the printer.");
    EXPECT_FALSE(fs::exists(Inf() / staged_.usbReader));
    EXPECT_FALSE(fs::exists(Inf() / staged_.contactless));
    EXPECT_FALSE(fs::exists(devices_.usbReader));
    EXPECT_FALSE(ServiceExists(u"s331dicl"));
    EXPECT_FALSE(ServiceExists(u"sdi0102k"));
    // With the number 1 the system's own INF stays in the store. The test with /Cleanup 2 expects
    // it to go.
    EXPECT_TRUE(fs::exists(Inf() / staged_.system));
}

TEST_F(CleanupProgramTest, ServiceThatStaysGivesMinusOne) {
    // This value on the service's key makes its deletion fail. The run must report -1, yet the
    // other service must still be removed.
    ASSERT_TRUE(SetMachineDword((std::u16string(kServicesKey) + u"\\sdi0102k").c_str(),
                                u"DeleteRefused", 1));
    Answer({IDYES, IDOK});
    EXPECT_EQ(Run(u"CorvixInstall64.exe /Cleanup 1"), -1);
    EXPECT_FALSE(ServiceExists(u"s331dicl"));
}

// The INF to age is found by the date in its text, since its name in the store is not fixed here.
// Its new date, 01/01/2009, lies before the limit of 01/21/2010, which leads to the offer.
TEST_F(CleanupProgramTest, OlderReaderDriverIsOfferedForRemoval) {
    // A USB reader INF dated before 01/21/2010.
    for (const auto& e : fs::directory_iterator(Inf()))
        if (ReadAll(e.path()).find("05/10/2012") != std::string::npos)
            WriteAll(e.path(),
                     "[Version]\r\nDriverVer=01/01/2009,1.0\r\n; USB\\VID_04E6&PID_512A\r\n");
    // No to the removal, then OK to the notice about what keeping the old driver means.
    Answer({IDNO, IDOK});
    EXPECT_EQ(Run(u"CorvixInstall64.exe /Cleanup 2"), 0);
    ASSERT_EQ(asked_.size(), 2u);
    // rfind with position 0 can match at the start alone, so a result of 0 means that the text
    // begins with this sentence, and the rest of it is left open.
    EXPECT_EQ(asked_[0].rfind("A older version of smart card reader driver has been found.", 0),
              0u);
    EXPECT_EQ(asked_[1].rfind("If you do not upgrade the Smart card drivers", 0), 0u);
    // The No protects the reader's service, but it does not stop the removal of the system's own
    // INF files.
    EXPECT_TRUE(ServiceExists(u"sdi0102k"));
    EXPECT_FALSE(fs::exists(Inf() / staged_.system)) << "n = 2 removes the system's INF files";
}

}  // namespace
}  // namespace install_test
