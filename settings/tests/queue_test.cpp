// The library as its callers use it: loaded from the driver folder of a root whose spooler runs
// in its own process, on a queue whose DEVMODE and printer data go through the spooler client.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/module.h"
#include "base/paths.h"
#include "com/com.h"
#include "printer/printerdata.h"
#include "printer/usbident.h"
#include "registry/regkey.h"
#include "settings/corvixddm.h"
#include "settings_fixture.h"
#include "spooler/winspool.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace settings_test;

namespace {

// Each test gets a temporary root, a spooler running as a child process, a registered driver, a
// queue and the library loaded from the driver folder. The tests drive the library through four
// function pointers and compare what it leaves in the queue's DEVMODE, in the printer data under
// kKey and in the registry key under kMakerRoot. The helpers take snapshots of those places, so a
// test typically seeds them, exports or imports a file, and compares before with after. SetUp
// works in dependency order: spooler, files, driver, queue, then library; TearDown releases them
// in reverse.
constexpr const char16_t* kKey = u"CORVIX_SETTING";
// Lies under HKEY_LOCAL_MACHINE; the queue name is appended as a subkey, giving
// "...\PrinterSettings\Card Printer" for the queue used here.
constexpr const char16_t* kMakerRoot =
    u"Software\\Tarsen\\KWX Series Q Card Printer\\PrinterSettings";

class QueueTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves this function early and skips the test body, but TearDown still runs.
    // That is why the members start as null or -1 and TearDown checks them.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "settings-queue-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string. It creates the folder
        // with mode 0700; the chmod to 0755 lets the child that drops to uid 1000 reach files
        // below it.
        root_ = ::mkdtemp(tmpl.data());
        ::chmod(root_.c_str(), 0755);
        ::setenv("CORVIX_ROOT", root_.c_str(), 1);
        // CORVIX_ROOT is set before the fork, so both processes see it. If exec fails, _exit ends
        // the child without running the test program's own exit handlers.
        spooler_ = ::fork();
        if (spooler_ == 0) {
            ::execl(SPOOLERD_PROGRAM, SPOOLERD_PROGRAM, "--root", root_.c_str(), nullptr);
            ::_exit(127);
        }
        const fs::path socket = root_ / "run" / "spoolerd.sock";
        // Waits at most 500 times 10 ms, about five seconds, for the spooler's socket to appear;
        // the assertion below stops the test if it never does.
        for (int i = 0; i < 500 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(socket));

        fs::create_directories(corvix::SpoolerDriverFolder());
        fs::create_directories(root_ / "drive_c" / "out");
        fs::copy_file(CORVIXDDM_DLL, corvix::SpoolerDriverFolder() / "CorvixDDM.dll");
        fs::copy_file(fs::path(CORVIXDDM_DLL).parent_path() / "CorvixDDM.xml",
                      corvix::SpoolerDriverFolder() / "CorvixDDM.xml");
        // Written before AddPrinterDriverW, which names this file as the driver path.
        std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
        // The structure fields are non-const pointers, so the strings live in writable locals that
        // outlast the calls using them.
        std::u16string driver = u"Card Driver", env = u"Windows x64", file = u"CorvixDrv.dll",
                       empty;
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = driver.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = empty.data();
        d.pConfigFile = empty.data();
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
        std::u16string port = u"NUL:";
        PRINTER_INFO_2W p{};
        p.pPrinterName = name_.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(h, nullptr) << GetLastError();
        // This handle served only to create the queue; the tests work through the one opened next.
        ClosePrinter(h);
        printer_ = corvix::printer::OpenPrinterAnyAccess(name_.c_str());
        ASSERT_NE(printer_, nullptr);

        // As the toolbox binds it: by full path from the driver folder.
        std::u16string dll = corvix::SpoolerDriverDirectory() + u"CorvixDDM.dll";
        lib_ = LoadLibraryW(dll.c_str());
        ASSERT_NE(lib_, nullptr);
        export_ = reinterpret_cast<ExportToXMLFn>(GetProcAddress(lib_, "ExportToXML"));
        import_ = reinterpret_cast<ImportFromXMLFn>(GetProcAddress(lib_, "ImportFromXML"));
        save_ = reinterpret_cast<SaveFileNameWFn>(GetProcAddress(lib_, "SaveFileNameW"));
        get_ = reinterpret_cast<GetFileNameWFn>(GetProcAddress(lib_, "GetFileNameW"));
        // GetProcAddress gives null for a name that is not exported, so one check here covers all
        // four pointers before a test calls them.
        ASSERT_TRUE(export_ && import_ && save_ && get_);
    }
    // The library and the printer handle go first, while the spooler still runs. Waiting for the
    // spooler to exit before deleting the root keeps it from using files that are being removed.
    void TearDown() override {
        if (lib_)
            FreeLibrary(lib_);
        if (printer_)
            ClosePrinter(printer_);
        // The check matters beyond tidiness: after a failed fork the value is -1, and kill with -1
        // signals every process the caller may signal.
        if (spooler_ > 0) {
            ::kill(spooler_, SIGTERM);
            ::waitpid(spooler_, nullptr, 0);
        }
        ::unsetenv("CORVIX_ROOT");
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown.
        fs::remove_all(root_, ec);
    }

    // Returns the public and private parts as one block, dmSize + dmDriverExtra bytes, for example
    // 220 + 8167 = 8387. The copy is needed because pDevMode points into the local buffer. A queue
    // without a DEVMODE gives an empty vector.
    std::vector<BYTE> GetDevMode() {
        DWORD needed = 0;
        // Called with no buffer just to learn the size, so its failure is expected and not
        // checked.
        GetPrinterW(printer_, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        EXPECT_TRUE(GetPrinterW(printer_, 2, info.data(), needed, &needed));
        auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        if (!pi->pDevMode)
            return {};
        const BYTE* dm = reinterpret_cast<const BYTE*>(pi->pDevMode);
        return std::vector<BYTE>(dm, dm + pi->pDevMode->dmSize + pi->pDevMode->dmDriverExtra);
    }
    // Reads the whole level 2 record and swaps in the new DEVMODE, so the port, driver and other
    // fields go back as they were. dm must stay alive until SetPrinterW returns.
    void SetDevMode(std::vector<BYTE> dm) {
        DWORD needed = 0;
        GetPrinterW(printer_, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        ASSERT_TRUE(GetPrinterW(printer_, 2, info.data(), needed, &needed));
        auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        pi->pDevMode = reinterpret_cast<DEVMODEW*>(dm.data());
        // The write carries no security descriptor, so it does not hand back the one just read.
        pi->pSecurityDescriptor = nullptr;
        ASSERT_TRUE(SetPrinterW(printer_, 2, info.data(), 0)) << GetLastError();
    }
    // Passes the byte count as given, so text must already include its terminator, as Sz builds
    // it. A failed ASSERT leaves only this helper; the calling test goes on.
    void SetData(const std::u16string& value, DWORD type, const std::vector<BYTE>& data) {
        ASSERT_EQ(
            SetPrinterDataExW(printer_, kKey, value.c_str(), type, const_cast<BYTE*>(data.data()),
                              static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
    }
    // UTF-16 bytes with a terminator, as REG_SZ data: "ab" gives (2 + 1) * 2 = 6 bytes, and empty
    // text gives 2 zero bytes, not an empty vector.
    static std::vector<BYTE> Sz(const std::u16string& s) {
        std::vector<BYTE> b((s.size() + 1) * 2, 0);
        std::memcpy(b.data(), s.data(), s.size() * 2);
        return b;
    }
    // Every value under the queue's settings key, with its type.
    std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>> AllData() {
        // The first call fetches the size, the second the records. Names and data are pointers
        // into buf, so they are copied into the map before buf goes away.
        DWORD size = 0, count = 0;
        EnumPrinterDataExW(printer_, kKey, nullptr, 0, &size, &count);
        std::vector<BYTE> buf(size);
        std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>> out;
        // An empty key and a failed enumeration both come back as an empty map.
        if (size == 0 ||
            EnumPrinterDataExW(printer_, kKey, buf.data(), size, &size, &count) != ERROR_SUCCESS)
            return out;
        auto* v = reinterpret_cast<PRINTER_ENUM_VALUESW*>(buf.data());
        for (DWORD i = 0; i < count; ++i)
            out[v[i].pValueName] = {v[i].dwType,
                                    std::vector<BYTE>(v[i].pData, v[i].pData + v[i].cbData)};
        return out;
    }
    // Every value of the registry copy of the file names.
    std::vector<corvix::registry::Key::Entry> AllNames() {
        corvix::registry::Key k;
        std::vector<corvix::registry::Key::Entry> out;
        // If the key cannot be opened the list stays empty, so a queue with no saved names needs
        // no special case.
        if (k.Open(HKEY_LOCAL_MACHINE, std::u16string(kMakerRoot) + u"\\" + name_, KEY_READ) ==
            ERROR_SUCCESS)
            k.Values(out);
        return out;
    }
    // Reads the registry copy through the library's own export; nullopt means the call returned
    // false, which differs from a stored empty name.
    std::optional<std::u16string> Name(int kind, bool front) {
        // The export takes no buffer length, so the buffer has the full 65536 characters that
        // FileNameStore tests against. The x fill makes characters the call did not write stand
        // out.
        std::vector<WCHAR> out(65536, u'x');
        if (!get_(nullptr, name_.c_str(), out.data(), front, kind))
            return std::nullopt;
        return std::u16string(out.data());
    }
    // Returns the library's result as it is: 0 for success, -1 for a refusal. The path is a
    // Windows path.
    int Export(const std::vector<BYTE>& dm, const char16_t* path) {
        return export_(printer_, name_.c_str(), reinterpret_cast<const DEVMODEW*>(dm.data()), path);
    }
    // Works in place on dm, which the tests size to kDevModeSize.
    int Import(std::vector<BYTE>& dm, const char16_t* path) {
        return import_(printer_, name_.c_str(), reinterpret_cast<DEVMODEW*>(dm.data()), path);
    }
    // The native location of C:\out, where the tests let the library write its files.
    std::string File(const char* name) { return ReadAll(root_ / "drive_c" / "out" / name); }

    fs::path root_;
    pid_t spooler_ = -1;
    std::u16string name_ = u"Card Printer";
    HANDLE printer_ = nullptr;
    HMODULE lib_ = nullptr;
    ExportToXMLFn export_ = nullptr;
    ImportFromXMLFn import_ = nullptr;
    SaveFileNameWFn save_ = nullptr;
    GetFileNameWFn get_ = nullptr;
};

// Builds n entries of 16 bytes where byte i is seed + 7 * i, wrapped to 8 bits. Seed 40 starts 40,
// 47, 54, so lists with different seeds can't be mistaken for each other.
std::vector<BYTE> Rects(int n, BYTE seed) {
    std::vector<BYTE> b(static_cast<std::size_t>(n) * 16);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<BYTE>(seed + i * 7);
    return b;
}

// Seeds the queue, exports it, overwrites every seeded setting, imports the file and expects the
// old state back. A second export must then equal the first.
TEST_F(QueueTest, QueueSettingsComeBackThroughTheFile) {
    auto original = Random(11);
    auto* o = reinterpret_cast<_tagCorvixDevMode*>(original.data());
    // The sides get different values, so swapping front and back would show. Both have bit 0x08
    // set, which the user test below also sets before expecting an overlay name in its file.
    o->FrontColor = 0x4F;
    o->BackColor = 0x4E;
    SetDevMode(original);
    const std::u16string kLists[] = {u"AM_K_PANEL_FRONT", u"AM_K_PANEL_BACK", u"AM_UV_FRONT",
                                     u"AM_UV_BACK"};
    // Seeds 0, 40, 80 and 120 give four distinct lists of 160 bytes.
    for (int i = 0; i < 4; ++i)
        SetData(kLists[i], REG_BINARY, Rects(10, static_cast<BYTE>(i * 40)));
    // Characters outside ASCII, here and in the back text, check that the file's encoding keeps
    // them.
    SetData(u"FrontCustomText", REG_SZ, Sz(u"ID \u00e9\u20ac"));
    SetData(u"BackCustomText", REG_SZ, Sz(u"\u4e2d"));
    SetData(u"UVFileNameFront", REG_SZ, Sz(u"C:\\bmp\\uv front.bmp"));
    SetData(u"UVFileNameBack", REG_SZ, Sz(u"C:\\bmp\\uv back.bmp"));
    SetData(u"OPFileNameFront", REG_SZ, Sz(u"C:\\bmp\\op front.bmp"));
    // The fourth argument is the side, 1 for front and 0 for back; the fifth is the kind, 0 for
    // UV, 1 for OP and 2 for IB. This name and the next are missing from the printer data, so the
    // export has to find them in the registry.
    ASSERT_TRUE(save_(nullptr, name_.c_str(), u"C:\\bmp\\op back.bmp", 0, 1));  // registry only
    ASSERT_TRUE(save_(nullptr, name_.c_str(), u"C:\\bmp\\ib front.bmp", 1, 2));
    SetData(u"IBFileNameBack", REG_SZ, Sz(u"C:\\bmp\\ib back.bmp"));
    const auto dataBefore = AllData();

    // Exports what the queue returns rather than the local buffer, so the trip through the spooler
    // is part of the test.
    auto stored = GetDevMode();
    ASSERT_EQ(stored.size(), corvix::printer::kDevModeSize);
    ASSERT_EQ(Export(stored, u"C:\\out\\queue.xml"), 0);
    const std::string first = File("queue.xml");

    // Change everything, then bring it back into a zeroed buffer.
    SetDevMode(Random(12));
    // 16 bytes replace 160, so the import has to restore the length as well as the content.
    for (const auto& name : kLists)
        SetData(name, REG_BINARY, Rects(1, 0xEE));
    for (const char16_t* n :
         {u"FrontCustomText", u"BackCustomText", u"UVFileNameFront", u"UVFileNameBack",
          u"OPFileNameFront", u"OPFileNameBack", u"IBFileNameFront", u"IBFileNameBack"})
        SetData(n, REG_SZ, Sz(u"changed"));
    // Three kinds on two sides: all six registry names change too, so a match afterwards must come
    // from the import.
    for (int kind = 0; kind < 3; ++kind)
        for (BYTE front : {0, 1})
            ASSERT_TRUE(save_(nullptr, name_.c_str(), u"changed", front, kind));
    // Starting from zeros means no old setting can survive in the buffer and pass for an imported
    // one.
    std::vector<BYTE> fresh(corvix::printer::kDevModeSize, 0);
    ASSERT_EQ(Import(fresh, u"C:\\out\\queue.xml"), 0);
    SetDevMode(fresh);

    auto back = GetDevMode();
    EXPECT_EQ(back, fresh);
    auto* b = reinterpret_cast<_tagCorvixDevMode*>(back.data());
    // The same field mask that Random() puts in its header.
    EXPECT_EQ(b->dmPublic.dmFields, 0x0781FF5Fu);
    auto dataAfter = AllData();
    // operator[] yields an empty entry for a value that is gone, so the comparison fails instead
    // of throwing; dataBefore is const and needs at().
    for (const auto& name : kLists)
        EXPECT_EQ(dataAfter[name], dataBefore.at(name));
    EXPECT_EQ(dataAfter[u"FrontCustomText"], dataBefore.at(u"FrontCustomText"));
    EXPECT_EQ(dataAfter[u"BackCustomText"], dataBefore.at(u"BackCustomText"));
    // Both stores now hold every name.
    const std::pair<int, const char16_t*> kNames[] = {{0, u"uv"}, {1, u"op"}, {2, u"ib"}};
    // Indexed by kind, then by front, so the back name comes first in each pair.
    const char16_t* kValues[3][2] = {{u"UVFileNameBack", u"UVFileNameFront"},
                                     {u"OPFileNameBack", u"OPFileNameFront"},
                                     {u"IBFileNameBack", u"IBFileNameFront"}};
    for (auto [kind, stem] : kNames)
        for (int front : {0, 1}) {
            std::u16string want =
                u"C:\\bmp\\" + std::u16string(stem) + (front ? u" front.bmp" : u" back.bmp");
            // Name() reads the registry and the next check the printer data. For kind 1, front 0,
            // both must hold "C:\bmp\op back.bmp", although before the export only the registry
            // had it.
            EXPECT_EQ(Name(kind, front != 0), want);
            EXPECT_EQ(dataAfter[kValues[kind][front]].second, Sz(want));
        }
    // And the queue exports the same file again.
    ASSERT_EQ(Export(back, u"C:\\out\\again.xml"), 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
    EXPECT_TRUE(File("again.xml") == first);
}

// Sets up four cases: a name only in the printer data, only in the registry, in both with
// different text, and empty in the printer data with text behind it. The registry serves only when
// the printer data has no such value.
TEST_F(QueueTest, FileNamesComeFromTheQueueBeforeTheRegistry) {
    auto dm = Random(3);
    auto* d = reinterpret_cast<_tagCorvixDevMode*>(dm.data());
    d->FrontColor = 0x4F;
    d->BackColor = 0x4F;
    SetData(u"UVFileNameFront", REG_SZ, Sz(u"queue only"));
    ASSERT_TRUE(save_(nullptr, name_.c_str(), u"registry only", 0, 0));
    SetData(u"OPFileNameFront", REG_SZ, Sz(u"queue copy"));
    ASSERT_TRUE(save_(nullptr, name_.c_str(), u"registry copy", 1, 1));
    // Two zero bytes, so the value exists with empty text. That is enough to hide the registry
    // name saved next.
    SetData(u"IBFileNameFront", REG_SZ, Sz(u""));
    ASSERT_TRUE(save_(nullptr, name_.c_str(), u"registry behind an empty one", 1, 2));
    ASSERT_EQ(Export(dm, u"C:\\out\\names.xml"), 0);
    const std::string f = File("names.xml");
    for (const char* want :
         {"<front><Type Type=\"STRING\">", "queue only", "registry only", "queue copy"})
        EXPECT_NE(f.find(want), std::string::npos) << want;
    // These two names sit behind a printer data value, so finding either in the file would mean
    // the lookup order had changed.
    EXPECT_EQ(f.find("registry copy"), std::string::npos);
    EXPECT_EQ(f.find("registry behind"), std::string::npos);

    // An overlay side without its panel bit writes neither store.
    const std::string noOverlay =
        "<?xml version=\"1.0\"?><R><dmDeviceName>Q</dmDeviceName><FrontColor>YMCK</FrontColor>"
        "<Overlay><front><FileName>new.bmp</FileName></front></Overlay></R>";
    // FrontColor is YMCK without an O, so new.bmp has no overlay panel to belong to. The import
    // still succeeds; it just leaves the name out.
    WriteAll(root_ / "drive_c" / "out" / "o.xml", noOverlay);
    auto before = AllData();
    auto namesBefore = AllNames();
    std::vector<BYTE> buf(corvix::printer::kDevModeSize, 0);
    ASSERT_EQ(Import(buf, u"C:\\out\\o.xml"), 0);
    EXPECT_EQ(AllData(), before);
    // Only the number of names is compared here; the next line checks the text of the one the
    // import could have replaced.
    EXPECT_EQ(AllNames().size(), namesBefore.size());
    EXPECT_EQ(Name(1, true), u"registry copy");
}

// Each file carries a UV name and area list aimed at the two values seeded first, so applying any
// part before the refusal would show in a store.
TEST_F(QueueTest, RefusedImportsChangeNoStore) {
    SetData(u"AM_UV_FRONT", REG_BINARY, Rects(2, 1));
    ASSERT_TRUE(save_(nullptr, name_.c_str(), u"kept.bmp", 1, 0));
    const std::string tail =
        "<Uv><front><FileName>x.bmp</FileName><Areas><Area_0><Left>1</Left></Area_0></Areas>"
        "</front></Uv>";
    // The second file ends without closing its root element, so its error comes after the
    // settings. Storing them while still reading would be caught.
    const std::pair<const char*, std::string> kFiles[] = {
        {"no dmDeviceName", "<?xml version=\"1.0\"?><R>" + tail + "</R>"},
        {"not well-formed", "<?xml version=\"1.0\"?><R><dmDeviceName>Q</dmDeviceName>" + tail},
        {"DTD",
         "<?xml version=\"1.0\"?><!DOCTYPE R []><R><dmDeviceName>Q</dmDeviceName>" + tail + "</R>"},
    };
    const auto data = AllData();
    const auto names = AllNames();
    for (const auto& [what, bytes] : kFiles) {
        SCOPED_TRACE(what);
        WriteAll(root_ / "drive_c" / "out" / "bad.xml", bytes);
        // A non-zero fill, so that clearing the buffer on failure would be noticed as well as
        // writing to it.
        std::vector<BYTE> buf(corvix::printer::kDevModeSize, 0x33);
        const auto copy = buf;
        EXPECT_EQ(Import(buf, u"C:\\out\\bad.xml"), -1);
        EXPECT_EQ(buf, copy);
        EXPECT_EQ(AllData(), data);
        auto now = AllNames();
        // Has to be an ASSERT, because the loop indexes both lists by the same position.
        ASSERT_EQ(now.size(), names.size());
        for (std::size_t i = 0; i < now.size(); ++i)
            EXPECT_EQ(now[i].data, names[i].data);
    }
    // The shipped defaults file imports into a new queue's buffer.
    std::vector<BYTE> buf(corvix::printer::kDevModeSize, 0);
    // SetUp copied this file next to the library.
    std::u16string defaults = corvix::SpoolerDriverDirectory() + u"CorvixDDM.xml";
    EXPECT_EQ(Import(buf, defaults.c_str()), 0);
    // The buffer began as zeros, so 258 can only have come from the file.
    EXPECT_EQ(reinterpret_cast<DEVMODEW*>(buf.data())->dmPaperSize, 258);
}

// Covers the edges of the saved names: empty, zero length, longest text, unknown kind, and which
// registry root a printer name selects.
TEST_F(QueueTest, FileNameStore) {
    // Empty text: only the terminator, read back as empty and true.
    EXPECT_TRUE(save_(nullptr, name_.c_str(), u"", 1, 0));
    EXPECT_EQ(Name(0, true), u"");
    // A value of length 0, or too long for the caller's buffer, reads as absent.
    corvix::registry::Key k;
    ASSERT_EQ(
        k.Open(HKEY_LOCAL_MACHINE, std::u16string(kMakerRoot) + u"\\" + name_, KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    ASSERT_EQ(k.Set(u"UVFileNameBack", REG_SZ, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(Name(0, false), std::nullopt);
    // 65536 characters and a terminator need one more than the 65536 Name() provides. The 65535
    // stored next fit exactly, which pins the limit from both sides.
    ASSERT_EQ(k.SetString(u"OPFileNameBack", std::u16string(65536, u'a')), ERROR_SUCCESS);
    EXPECT_EQ(Name(1, false), std::nullopt);
    ASSERT_EQ(k.SetString(u"OPFileNameBack", std::u16string(65535, u'a')), ERROR_SUCCESS);
    EXPECT_EQ(Name(1, false), std::u16string(65535, u'a'));
    // Another kind stores nothing and reads the key's default value.
    std::vector<corvix::registry::Key::Entry> before;
    k.Values(before);
    // The call returns true for kind 3 even though nothing is stored, so success has to be judged
    // by counting the values.
    EXPECT_TRUE(save_(nullptr, name_.c_str(), u"x", 1, 3));
    std::vector<corvix::registry::Key::Entry> after;
    k.Values(after);
    EXPECT_EQ(after.size(), before.size());
    // An empty value name addresses the key's default value.
    ASSERT_EQ(k.SetString(u"", u"default"), ERROR_SUCCESS);
    EXPECT_EQ(Name(3, true), u"default");

    // The OEM edition's identity in one of its two spellings selects its own root.
    DWORD vendor = 0, product = 0;
    corvix::printer::GetPrinterUsbIds(&vendor, &product);
    char lower[64], upper[64], mixed[64];
    // For a vendor of 0x1A2B these give vid_1a2b, VID_1A2B and vid_1A2B. The third differs from
    // the first only if an id has a hex digit from a to f; otherwise it would be the same string.
    std::snprintf(lower, sizeof lower, "USB#vid_%04x&pid_%04x#1", vendor, product);
    std::snprintf(upper, sizeof upper, "USB#VID_%04X&PID_%04X#1", vendor, product);
    std::snprintf(mixed, sizeof mixed, "USB#vid_%04X&pid_%04X#1", vendor, product);
    for (auto [printer, oem] : {std::pair{lower, true}, {upper, true}, {mixed, false}}) {
        SCOPED_TRACE(printer);
        std::u16string p = corvix::AnsiToUtf16(printer);
        // The save creates the key under whichever root the name selects; opening it below shows
        // which one that was.
        ASSERT_TRUE(save_(nullptr, p.c_str(), u"f.bmp", 1, 1));
        corvix::registry::Key key;
        std::u16string root = oem ? u"Software\\Orvane\\Corvix\\PrinterSettings" : kMakerRoot;
        EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, root + u"\\" + p, KEY_READ), ERROR_SUCCESS);
    }

    // Each call leaves the thread's COM as it found it.
    std::thread([&] {
        // A new thread starts without COM initialised by this test, so what is measured afterwards
        // comes from the two calls.
        std::vector<BYTE> dm = Random(5);
        EXPECT_EQ(Export(dm, u"C:\\out\\com.xml"), 0);
        EXPECT_EQ(Import(dm, u"C:\\out\\com.xml"), 0);
        // S_OK means this is the first initialisation on the thread; S_FALSE or RPC_E_CHANGED_MODE
        // would show that an export or import had left COM initialised.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // On a thread of the other apartment the export is refused, the import still reads.
        EXPECT_EQ(Export(dm, u"C:\\out\\com2.xml"), -1);
        EXPECT_EQ(Import(dm, u"C:\\out\\com.xml"), 0);
        CoUninitialize();
    }).join();
}

}  // namespace

namespace {

// Forks a child that gives up its rights, since the test process needs its own to clean up. The
// child reports through its exit code, because gtest failures recorded there would not reach the
// parent: 10 for dropping rights, 11 and 12 for the export, 13 for the import.
TEST_F(QueueTest, AUserWithoutWriteRightsExportsAndImportsQuietly) {
    ASSERT_TRUE(save_(nullptr, name_.c_str(), u"registry only name", 1, 1));
    ::chmod((root_ / "drive_c" / "out").c_str(), 0777);
    const auto names = AllNames();
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it.
        if (::setgid(1000) != 0 || ::setuid(1000) != 0)
            ::_exit(10);
        std::vector<BYTE> dm = Random(21);
        auto* d = reinterpret_cast<_tagCorvixDevMode*>(dm.data());
        // Random bytes may lack this bit, and without it the overlay name would not be in the
        // file.
        d->FrontColor |= 0x08;
        if (Export(dm, u"C:\\out\\user.xml") != 0)
            ::_exit(11);
        // Finding the name shows that the user can still read the registry copy.
        if (File("user.xml").find("registry only name") == std::string::npos)
            ::_exit(12);
        // Here FrontColor is O, so the overlay name does apply and the import tries to save
        // user.bmp. It must still return 0 when that save is refused.
        WriteAll(root_ / "drive_c" / "out" / "user.xml",
                 "<?xml version=\"1.0\"?><R><dmDeviceName>Q</dmDeviceName><FrontColor>O"
                 "</FrontColor><Overlay><front><FileName>user.bmp</FileName></front></Overlay>"
                 "</R>");
        if (Import(dm, u"C:\\out\\user.xml") != 0)
            ::_exit(13);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit, not when a signal ended the child.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The registry refused the user's write.
    auto now = AllNames();
    ASSERT_EQ(now.size(), names.size());
    for (std::size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ(now[i].data, names[i].data);
}

}  // namespace
