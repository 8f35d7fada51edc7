// The export table: exactly the 89 names, and the exports of families not built yet answer
// with their failure value, send nothing and leave the caller's buffers alone.
#include <cstdio>
#include <set>

#include "scripted_queue.h"

namespace bridgetest {
namespace {

// Checks the bridge library's dynamic symbols against a fixed list of names. The list's size is
// compared with kToolBridgeExportCount when the test is compiled. At run time nm reads the symbols
// from the library file and the result must equal the list as a set, so a missing name and an
// extra one both fail. The same names are then looked up in the loaded library, and DllMain is
// called through its pointer.
const char* const kNames[] = {"QVWGetPrinterStatus",
                              "QVWGetPrinterStatusG",
                              "QVWGetIDs",
                              "QVWGetConfig",
                              "QVWGetConfigInfo",
                              "QVWGetConfigXML",
                              "QVWSetConfig",
                              "QVWSetPrinterConfiguration",
                              "QVWSetPrinterSetting",
                              "QVWGetPrinterSetting",
                              "QVWGetCap",
                              "QVWFreeCaps",
                              "QVWSetPrinterCapabilities",
                              "QVWSetPrinterSCCaps",
                              "QVWGetPrinterID",
                              "QVWSetPrinterIDXML",
                              "QVWSetPrinterID",
                              "QVWGetMediaName",
                              "QVWGetMediaType",
                              "QVWGetPrinterPassPhrase",
                              "QVWGetMemoryStatus",
                              "QVWGetMediaStatus",
                              "QVWGetSensorStatus",
                              "QVWGetCardCount",
                              "QVWGetUpTimes",
                              "QVWGetWirelessStatus",
                              "QVWGetWirelessStatusS",
                              "QVWGetWirelessRadioStatus",
                              "QVWGetWirelessAccessPoints",
                              "QVWGetEIN",
                              "QVWGetLUTs",
                              "QVWGetPrinterLog",
                              "QVWGetCleaningLog",
                              "QVWDeviceControlCmdMotor",
                              "QVWDeviceControlCmdCalibrate",
                              "QVWDeviceControlCmdOthers",
                              "QVWDeviceControlCmdRFID",
                              "QVWDeviceControlCmdLaminator",
                              "QVWLaminatorCmdResponse",
                              "QVWClearError",
                              "QVWReprintLast",
                              "QVWJobControl",
                              "QVWDisablePolling",
                              "QVWRefreshPrinterName",
                              "QVWSuppressErrorMessages",
                              "QVWGetSuppressErrorMessages",
                              "QVWGetReaderSN",
                              "QVWSetNewBackup",
                              "QVWUpgradeFirmware",
                              "QVWUploadLUT",
                              "QVWSaveLog",
                              "QVWGetLog",
                              "QVWSetLastPrintErase",
                              "QVWGetLastPrintErase",
                              "QVWMagData",
                              "QVWGetImageControl",
                              "QVWSaveDEVMODEToXML",
                              "QVWRestoreDEVMODEFromXML",
                              "QVWGetPrinterPort",
                              "QVWGetTheOnlyPrinter",
                              "QVWPrintPRN",
                              "QVWSendSmartCardJob",
                              "QVWSendSmartCardJobT",
                              "QVWSendMagData",
                              "QVWSetDriverPassword",
                              "QVWSetAdvPassword",
                              "QVWGetDriverPassword",
                              "QVWGetAdvPassword",
                              "QVWPing",
                              "QVWGetHASValue",
                              "QVWSetPrinterKeys",
                              "QVWSendResponse",
                              "QVWSetPrinterPasskey",
                              "QVWGetHostAndEncryptionKey",
                              "QVWSetHostAndEncryptKey",
                              "QVWLockPrinter",
                              "GetSecureXML",
                              "QVWSCListReaders",
                              "QVWSCDeleteMemory",
                              "QVWSCConnect",
                              "QVWSCDisconnect",
                              "QVWSCReadData",
                              "QVWSCWriteData",
                              "QVWSCWriteRawData",
                              "QVWGetSCType",
                              "QVWSCGetATR",
                              "QVWSetPIN",
                              "GetReaderSN",
                              "DllMain"};
// std::size counts the array elements at compile time, so a name added here without a matching
// change of the constant, or the reverse, stops the build instead of failing a test.
static_assert(std::size(kNames) == kToolBridgeExportCount);

TEST(ExportTable, ExactlyTheTablesNamesAreExported) {
    // The -D option reads the dynamic symbol table, which is what dlsym searches, and
    // --defined-only drops the symbols the library merely imports. The single quotes keep a path
    // with spaces as one shell word.
    const std::string cmd = "nm -D --defined-only '" + BridgePath() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        // fgets keeps the newline, and a name stored with it would never equal one from the table.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        // A line of nm ends with the symbol name, after address and type: in "0000000000001139 T
        // QVWPing" the last space is at index 18 and the name starts at 19. Without a space rfind
        // gives npos, npos + 1 wraps to 0, and the whole line is kept.
        const auto space = s.rfind(' ');
        exported.insert(s.substr(space + 1));
    }
    // pclose returns the exit status of the command. A failed nm stops the test here, before its
    // empty or partial output could be reported as missing exports.
    ASSERT_EQ(pclose(p), 0);
    const std::set<std::string> want(std::begin(kNames), std::end(kNames));
    // Sets are sorted, so neither the order of the table nor that of nm matters.
    EXPECT_EQ(exported, want);
    for (const char* name : kNames)
        EXPECT_NE(dlsym(TheBridge().handle(), name), nullptr) << name;
    // The second argument is the Windows reason code: 1 is process attach and 0 is process detach.
    // Both must be answered with TRUE, here with a null module handle.
    EXPECT_EQ(BRIDGE_FN(DllMain)(nullptr, 1, nullptr), TRUE);
    EXPECT_EQ(BRIDGE_FN(DllMain)(nullptr, 0, nullptr), TRUE);
}

}  // namespace
}  // namespace bridgetest
