// The installer library as the setup engine binds it: by name from the built file, with the
// library's own environment; and the pre-installation of another model on old Windows versions.
#include <dlfcn.h>

#include "corvix_install.h"
#include "installer_fixture.h"

namespace install_test {
namespace {

using corvix::install::LibraryBuild;
using corvix::install::TInstaller;

// Loads the built installer library with dlopen, calls its exports by name, and checks return
// values, files and the log while a spoolerd serves the root. A second group needs no spooler: it
// links the installer class directly and puts a shell script in place of rundll32.exe to record
// the command line. Log text is compared as raw UTF-16 bytes, which is what the helper here
// produces.
std::string Utf16Bytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

class LibraryTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        // A fatal assertion in the base set-up returns from that function alone, so it has to be
        // asked about before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(SetMachineDword(kProductKey, u"DebugLevel", 1));
        // RTLD_NOW makes an unresolved function fail here instead of at its first call, and
        // RTLD_LOCAL keeps the library's symbols from serving later loads.
        library_ = ::dlopen(CORVIXINSTALL_DLL, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
    }
    void TearDown() override {
        if (library_)
            ::dlclose(library_);
        SpoolerTest::TearDown();
    }
    template <class Fn>
    Fn Get(const char* name) {
        // The cast is unchecked: Fn must match the export's real signature, and a name that is not
        // found gives a null pointer.
        return reinterpret_cast<Fn>(::dlsym(library_, name));
    }
    void* library_ = nullptr;
};

TEST_F(LibraryTest, EveryExportResolvesByName) {
    for (const char* name : kCorvixInstallExports)
        EXPECT_NE(::dlsym(library_, name), nullptr) << name;
    // The export takes no buffer size, so the caller has to bring enough room.
    WCHAR dir[32768] = {};
    EXPECT_EQ(Get<int (*)(WCHAR*)>("GetAllUserDir")(dir), 0);
    EXPECT_EQ(std::u16string(dir), u"C:\\ProgramData");
    // Without the discovery object nothing is listed or copied (and nothing is sent here: only
    // a discovery sends, and the namespace tests run those).
    auto populate = Get<int (*)(void*, HWND, void*)>("PopulateDiscoveredPrinter");
    EXPECT_EQ(populate(nullptr, nullptr, nullptr), 0);
    Get<void (*)(HWND, HWND)>("SetSelectedIP")(nullptr, nullptr);
    void* discovery = Get<void* (*)()>("InitPrinterDiscovery")();
    EXPECT_NE(discovery, nullptr);
    EXPECT_EQ(Get<void* (*)()>("InitPrinterDiscovery")(), discovery) << "one per process";
    Get<int (*)()>("UninitPrinterDiscovery")();
    EXPECT_EQ(populate(nullptr, nullptr, nullptr), 0);
}

TEST_F(LibraryTest, ItsOwnEnvironmentMeetsTheSpoolersEmptyX86) {
    const fs::path media = root_ / "media";
    for (const char* f : {"CorvixPM.dll", "CorvixLM.dll", "CorvixPMUI.dll"})
        WriteAll(media / "x64" / f, f);
    const fs::path previous = fs::current_path();
    // The steps find the media's x64 folder through the current folder, so the test moves there
    // and back again.
    fs::current_path(media);
    Get<int (*)(int)>("CopyFiles")(1);
    // The call returns 0 although the monitor was not added: error 1805 shows up in the log alone,
    // and the copied files are gone from the system folder.
    EXPECT_EQ(Get<int (*)()>("AddLangMonitorEntry")(), 0);
    fs::current_path(previous);
    for (const char* f : {"CorvixPM.dll", "CorvixLM.dll", "CorvixPMUI.dll"})
        EXPECT_FALSE(fs::exists(System() / f)) << f;
    const std::string log = ReadAll(LogFile());
    EXPECT_NE(log.find(Utf16Bytes(u"Add Language Monitor failed.Error:1805")), std::string::npos);
    EXPECT_NE(log.find(Utf16Bytes(u" CorvixInstall ")), std::string::npos) << "the library's tag";
}

class PreInstallTest : public RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        record_ = root_ / "rundll32.txt";
        const fs::path program = System() / "rundll32.exe";
        // The script writes each argument followed by a bar, then exits with the number it reads
        // from exit-code at that moment, so a case can change the result without rewriting the
        // program.
        WriteAll(program, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record_.string() +
                              "'\nexit $(cat '" + (root_ / "exit-code").string() + "')\n");
        fs::permissions(program, fs::perms(0755));
        WriteAll(root_ / "exit-code", "0");
    }
    fs::path record_;
};

TEST_F(PreInstallTest, OnlyWindows51And52RunThePrinterUi) {
    TInstaller installer(LibraryBuild());
    struct Case {
        DWORD major, minor;
        int exitCode;
        int expected;
        bool runs;
    };
    for (const Case c : {Case{5, 1, 0, 0, true}, Case{5, 2, 0, 0, true}, Case{5, 1, 1, -1, true},
                         Case{5, 0, 0, 0, false}, Case{6, 2, 0, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // A record left by the previous case would look like a run.
        fs::remove(record_);
        WriteAll(root_ / "exit-code", std::to_string(c.exitCode));
        // The callback refers to this iteration's case, so it is replaced in each round before the
        // installer is called.
        installer.SetOsVersion([&] { return std::pair<DWORD, DWORD>{c.major, c.minor}; });
        EXPECT_EQ(installer.PreInstallInfFiles(), c.expected);
        EXPECT_EQ(fs::exists(record_), c.runs);
        if (!c.runs)
            continue;
        const std::string here = corvix::Utf16ToUtf8(corvix::ToWindowsPath(fs::current_path()));
        EXPECT_EQ(ReadAll(record_),
                  "printui.dll,PrintUIEntry|/ia|/m|Tarsen KWX Series P Card "
                  "Printer|/h|x64|/v|Windows XP|/f|" +
                      here + "\\KWXSP.inf|/l|" + here + "|");
    }
}

}  // namespace
}  // namespace install_test
