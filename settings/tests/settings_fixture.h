// A machine root of its own, stores held in memory, and files written and read through the core.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "base/codepage.h"
#include "printer/devmode.h"
#include "settings/settingsfile.h"

namespace settings_test {

// Lets tests run the settings export and import without a spooler or registry. MemoryStores
// answers the core's lookups from two maps, Filled and Random build DEVMODE buffers to feed it,
// and RootTest passes both through real files below a temporary root. The core is given Windows
// paths under C:\out while the tests read and write the same files natively under drive_c/out, so
// CORVIX_ROOT must be set before any path is used.
class MemoryStores : public corvix::settings::StoreSource {
public:
    std::optional<std::vector<BYTE>> PrinterData(std::u16string_view name) override {
        auto it = data.find(std::u16string(name));
        // A missing name gives nullopt, while a stored empty vector counts as present; the core
        // can tell the two apart.
        if (it == data.end())
            return std::nullopt;
        return it->second;
    }
    std::optional<std::u16string> RegistryFileName(int kind, bool front) override {
        auto it = names.find({kind, front});
        if (it == names.end())
            return std::nullopt;
        return it->second;
    }
    // Stores text as REG_SZ bytes with its terminator: "ab" becomes 6 bytes.
    void SetText(const std::u16string& name, const std::u16string& text) {
        std::vector<BYTE> b((text.size() + 1) * 2, 0);
        std::memcpy(b.data(), text.data(), text.size() * 2);
        data[name] = b;
    }
    std::map<std::u16string, std::vector<BYTE>> data;
    std::map<std::pair<int, bool>, std::u16string> names;
};

// A file that can't be opened reads as an empty string, the same as an empty file.
inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Replaces existing content. The temporary stream closes at the end of the statement, so the bytes
// are written out before the next call reads them.
inline void WriteAll(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every byte holds the pattern except the two sizes, which must be right for the private part to
// be found: 220 public and 8167 private bytes.
inline std::vector<BYTE> Filled(BYTE pattern) {
    std::vector<BYTE> b(corvix::printer::kDevModeSize, pattern);
    auto* pub = reinterpret_cast<DEVMODEW*>(b.data());
    pub->dmSize = 220;
    pub->dmDriverExtra = 8167;
    return b;
}

// Any bytes, with the header an import writes and the KPanel bytes it clears.
inline std::vector<BYTE> Random(unsigned seed) {
    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on every
    // run.
    std::mt19937 gen(seed);
    std::vector<BYTE> b(corvix::printer::kDevModeSize);
    for (BYTE& x : b)
        x = static_cast<BYTE>(gen());
    auto* d = reinterpret_cast<_tagCorvixDevMode*>(b.data());
    d->dmPublic.dmSpecVersion = 0x400;
    d->dmPublic.dmDriverVersion = 0x200;
    d->dmPublic.dmSize = 220;
    d->dmPublic.dmDriverExtra = 8167;
    d->dmPublic.dmFields = 0x0781FF5F;
    d->KPanelFront.DisableExtraction = d->KPanelBack.DisableExtraction = 0;
    // Values whose text reads back as another value.
    for (auto& t : d->MagData.Tracks)
        t.Parity &= 1;
    d->UvFront.SecurityIDAutoPrint.texttype &= 1;
    d->UvBack.SecurityIDAutoPrint.texttype &= 1;
    // Leaves room for one character before the terminator.
    d->Seperator[1] = 0;
    // Keeps bits 0 to 3, 8 and 9: 0x1234 becomes 0x204.
    d->KPanelFront.MonoExtraction &= 0x30F;
    d->KPanelBack.MonoExtraction &= 0x30F;
    // A zero in the last element guarantees that random text ends inside its array; the next line
    // does the same for the log fields.
    d->dmPublic.dmDeviceName[31] = d->dmPublic.dmFormName[31] = 0;
    d->LogFormat[127] = d->LogFileName[259] = 0;
    return b;
}

class RootTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/settings-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(root_ / "drive_c" / "out");
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path Native(const char* name) const {
        return root_ / "drive_c" / "out" / name;
    }
    // Win("e.xml") and Native("e.xml") name the same file, one for the core and one for the test.
    static std::u16string Win(const char* name) { return u"C:\\out\\" + corvix::AnsiToUtf16(name); }
    // The file an export writes.
    std::string Export(const std::vector<BYTE>& dm, corvix::settings::StoreSource& stores,
                       int* rc = nullptr) {
        // Removes the previous result, so a failed export reads back as empty instead of as older
        // content.
        std::filesystem::remove(Native("e.xml"));
        int r = corvix::settings::ExportSettingsFile(reinterpret_cast<const DEVMODEW*>(dm.data()),
                                                     Win("e.xml").c_str(), stores);
        // Without rc the export must succeed; a test that expects a refusal passes rc and checks
        // the code itself.
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(r, 0);
        return ReadAll(Native("e.xml"));
    }
    // Reads `bytes` as a file into a result that starts from `dm`.
    int Import(std::string_view bytes, const std::vector<BYTE>& dm,
               corvix::settings::ImportResult& result) {
        WriteAll(Native("i.xml"), bytes);
        // Copies result.devmode.size() bytes, so dm must be at least that long. Fields the file
        // doesn't mention keep these starting values.
        std::memcpy(result.devmode.data(), dm.data(), result.devmode.size());
        return corvix::settings::ReadSettingsFile(Win("i.xml").c_str(), result);
    }
    std::vector<BYTE> Bytes(const corvix::settings::ImportResult& r) {
        return std::vector<BYTE>(r.devmode.begin(), r.devmode.end());
    }

    std::filesystem::path root_;
};

}  // namespace settings_test
