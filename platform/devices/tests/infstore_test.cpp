// The INF store: which staged package offers a model to a hardware id, and what it installs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "devices/infstore.h"

namespace {
namespace fs = std::filesystem;
using corvix::devices::DriverPackage;

// Both the plain and the NTamd64 section offer a model for the same hardware id, so the model name
// shows which one was read. The text also holds what a parser may trip over: a comment with
// quotes, a continued line, %...% names, and doubled quotes and a semicolon inside a quoted
// string.
const char kPackage[] =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n\r\n"
    "[Manufacturer]\r\n%Maker%=Models,NTamd64,NTx86\r\n\r\n"
    "[Models]\r\n\"Old 32-bit Model\" = OLD, USBPRINT\\TARSENKWX_SERIES_Q\r\n"
    "[Models.NTamd64]\r\n"
    "; a comment line; \"quotes\" and = in it\r\n"
    "\"%Model%\" = KWXSQ, USBPRINT\\TARSENKWX_SERIES_Q, \\\r\n    TARSENKWX_SERIES_Q\r\n"
    "\"No Driver\" = EMPTY, USBPRINT\\NODRIVER\r\n\r\n"
    "[KWXSQ]\r\nDriverFile=CorvixDrv.dll\r\nDataFile = KWXSQ.gpd ; the model's data\r\n"
    "ConfigFile=CorvixUI.dll\r\nLanguageMonitor=%LM%,CorvixLM.dll\r\n"
    "[EMPTY]\r\nDataFile=x.gpd\r\n"
    "[Strings]\r\nMaker=\"Tarsen\"\r\nModel=\"KWX Series Q Card Printer\"\r\n"
    "LM=\"KWX \"\"Q\"\" Monitor; not a comment\"\r\n";

TEST(InfStore, ModelsMatchTheirHardwareIdsWithoutCase) {
    struct Case {
        const char16_t* hardwareId;
        bool found;
    };
    const Case cases[] = {
        {u"USBPRINT\\TARSENKWX_SERIES_Q", true},
        {u"usbprint\\tarsenkwx_series_q", true},
        {u"TARSENKWX_SERIES_Q", true},  // the continued line's compatible id
        {u"USBPRINT\\TARSENKWX_SERIES", false},
        {u"USBPRINT\\NODRIVER", false},  // a model whose install section names no driver
        {u"KWXSQ", false},               // the install section is no id
        {u"", false},
    };
    for (const auto& c : cases) {
        DriverPackage p;
        EXPECT_EQ(corvix::devices::MatchInfText(kPackage, c.hardwareId, &p), c.found)
            << std::string(c.hardwareId,
                           c.hardwareId + std::char_traits<char16_t>::length(c.hardwareId));
        if (!c.found)
            continue;
        EXPECT_EQ(p.model, u"KWX Series Q Card Printer");  // the 64-bit models, not the plain
        EXPECT_EQ(p.driverFile, u"CorvixDrv.dll");
        EXPECT_EQ(p.dataFile, u"KWXSQ.gpd");
        EXPECT_EQ(p.configFile, u"CorvixUI.dll");
        // %LM% is replaced from [Strings]; there a doubled quote inside quotes stands for one
        // quote, and the semicolon is kept since it lies within them.
        EXPECT_EQ(p.monitorName, u"KWX \"Q\" Monitor; not a comment");
        EXPECT_EQ(p.monitorFile, u"CorvixLM.dll");
    }
    // UTF-16 with its mark reads the same.
    std::string wide = "\xFF\xFE";
    // The mark FF FE means little-endian, so each ASCII byte goes first and is followed by a zero.
    for (char ch : std::string(kPackage)) {
        wide.push_back(ch);
        wide.push_back('\0');
    }
    DriverPackage p;
    EXPECT_TRUE(corvix::devices::MatchInfText(wide, u"USBPRINT\\TARSENKWX_SERIES_Q", &p));
    EXPECT_EQ(p.model, u"KWX Series Q Card Printer");
}

TEST(InfStore, TheStoreIsTheWindowsInfFolderInNameOrder) {
    char tmpl[] = "/tmp/infstore-test-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    setenv("CORVIX_ROOT", root.c_str(), 1);
    const fs::path inf = corvix::devices::InfFolder();
    EXPECT_EQ(inf, root / "drive_c" / "Windows" / "inf");
    DriverPackage p;
    // The inf folder does not exist yet, which counts as no match.
    EXPECT_FALSE(corvix::devices::FindDriverPackage(u"USBPRINT\\TARSENKWX_SERIES_Q", &p));
    fs::create_directories(inf);
    std::string second = kPackage;
    // Both strings are ten characters, so only the model name changes. The two files match the
    // same id, and the name tells which was picked.
    second.replace(second.find("Model=\"KWX"), 10, "Model=\"2nd");
    std::ofstream(inf / "oem2.inf") << second;
    // oem1 is written after oem2 and still has to win, by name and not by age; its extension in
    // capitals must be accepted too.
    std::ofstream(inf / "oem1.INF") << kPackage;
    // oem0 sorts first, so it would be the answer if its extension were not checked.
    std::ofstream(inf / "oem0.pnf") << kPackage;  // not a setup information file
    ASSERT_TRUE(corvix::devices::FindDriverPackage(u"USBPRINT\\TARSENKWX_SERIES_Q", &p));
    EXPECT_EQ(p.inf, inf / "oem1.INF");
    EXPECT_EQ(p.model, u"KWX Series Q Card Printer");
    unsetenv("CORVIX_ROOT");
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
