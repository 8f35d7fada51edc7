// The Save/Restore panel against the spooler, the settings library and a simulated printer:
// the driver-settings file, the printer-settings file's bytes and its parts sent back, the
// serial question, refusals and the values remembered in the registry.
#include "toolbox/panel_saverestore.h"
#include "logs_fixture.h"
#include "registry/winreg.h"
#include "settings/corvixddm.h"
#include "toolbox/panel_saverestore_parts.h"
#include "toolbox/settings.h"

#include "base/module.h"
#include "base/paths.h"

namespace toolboxtest {
namespace {

namespace fs = std::filesystem;
using toolbox::Form1;
using toolbox::SaveRestorePanel;

// Puts a simulated printer, the settings library, a queue with stored settings and a loaded form
// in place, in that order, and opens the panel. The tests then script the dialogs, call the click
// handlers and compare files, registry values and the commands that reached the printer.
class SaveRestore : public LogsTest {
protected:
    void SetUp() override {
        LogsTest::SetUp();
        printer_ = Start();
        ASSERT_NE(printer_, nullptr);
        // The settings library where the bridge loads it from.
        const fs::path bin = std::getenv("CORVIX_BIN_DIR");
        // CORVIX_BIN_DIR must be set and hold the library. Overwriting makes sure that an older
        // copy in the driver folder isn't the one loaded.
        fs::copy_file(bin / "CorvixDDM.dll", corvix::SpoolerDriverFolder() / "CorvixDDM.dll",
                      fs::copy_options::overwrite_existing);
        StoreDevMode();
        form_ = std::make_unique<Form1>(u"KWX");
        ASSERT_TRUE(form_->Form1_Load());
        panel_ = PanelOf<SaveRestorePanel>(*form_);
        ASSERT_NE(panel_, nullptr);
        form_->UpdateMenu(u"Save/Restore");
        // The form keeps a Windows path; the tests need the native one to read and write the files
        // themselves.
        folder_ = toolbox::NativePath(form_->configFolder);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // The form is destroyed while what LogsTest set up still stands. panel_ was obtained from
        // this form and must not be used afterwards.
        form_.reset();
        LogsTest::TearDown();
    }
    // Builds the path that a scripted file dialog returns. The folder is spelled out, while the
    // registry checks use form_->configFolder, so the two have to name the same place.
    std::string Win(const std::string& name) const {
        return "C:\\ProgramData\\KWX Series Q\\Config\\" + name;
    }
    // The bytes of an HKCU value of the toolbox.
    static std::string RegistryBytes(const char16_t* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, toolbox::kToolboxKey, 0, KEY_QUERY_VALUE, &k) != 0)
            return "<no key>";
        BYTE buf[2048];
        DWORD type = 0, size = sizeof buf;
        const LSTATUS s = RegQueryValueExW(k, name, nullptr, &type, buf, &size);
        RegCloseKey(k);
        return s == 0 ? std::string(reinterpret_cast<char*>(buf), size) : "<none>";
    }
    // No closing zero is added. Comparing with RegistryBytes therefore also checks that the stored
    // path has none: a path of 10 characters must be exactly 20 bytes.
    static std::string Utf16Bytes(const std::u16string& s) {
        return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
    }
    // Lists the numbers of the three set commands in the order in which they were sent and leaves
    // out other traffic.
    std::vector<std::string> SetCommands(std::size_t from) const {
        std::vector<std::string> out;
        for (const auto& c : printer_->CommandsSince(from)) {
            for (const char* k : {"command 167 ", "command 184 ", "command 183 "}) {
                // "command " is 8 characters long, so substr(8, 3) cuts "167" out of "command 167
                // ". The space at the end of each pattern keeps longer numbers from matching.
                if (c.rfind(k, 0) == 0)
                    out.push_back(c.substr(8, 3));
            }
        }
        return out;
    }
    // Reads the printer's settings afresh through the bridge. The call is told of 64000 bytes in a
    // zeroed buffer of 65000, so the text has a closing zero even if the reply fills its whole
    // share.
    std::string PrinterReplies() const {
        std::vector<char> buf(65000, 0);
        EXPECT_TRUE(BoundBridge().QVWGetPrinterSetting(u"KWX", buf.data(), 64000));
        return buf.data();
    }

    SimPrinter* printer_ = nullptr;
    std::unique_ptr<Form1> form_;
    SaveRestorePanel* panel_ = nullptr;
    fs::path folder_;
};

// Saves the driver settings, compares them with a direct export, refuses to overwrite, changes the
// queue and restores it. The restore reads the file made by the save, so the stages depend on each
// other.
TEST_F(SaveRestore, DriverSettingsFileAndItsRestore) {
    EXPECT_EQ(toolbox::U(panel_->lblSaveRestorePath->text()),
              u"The default location where the configuration files are saved is \n" +
                  form_->configFolder + u".");
    ExpectLooksLike(panel_->panel(), "saverestore_panel");
    Script("file save: choose " + Win("mine.xml") +
           "\nmessage Driver settings have been saved successfully.: press 1\n");
    panel_->btnSaveSDriver_Click();
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{"Driver settings have been saved successfully."});
    // The panel adds "D_" to the chosen name, so the file picked in the dialog, mine.xml, must not
    // appear.
    const fs::path saved = folder_ / "D_mine.xml";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(folder_ / "mine.xml"));
    const std::string xml = ReadFile(saved);
    EXPECT_TRUE(panel_->txtXML->toPlainText().startsWith("<?xml"));

    // The same as the settings library writes for the queue directly.
    HMODULE ddm = LoadLibraryW(
        corvix::ToWindowsPath(corvix::SpoolerDriverFolder() / "CorvixDDM.dll").c_str());
    ASSERT_NE(ddm, nullptr);
    auto exportFn = reinterpret_cast<ExportToXMLFn>(GetProcAddress(ddm, "ExportToXML"));
    ASSERT_NE(exportFn, nullptr);
    HANDLE h = nullptr;
    std::u16string queue = u"KWX";
    ASSERT_TRUE(OpenPrinterW(queue.data(), &h, nullptr));
    DWORD need = 0;
    // The first call has no room and is there to learn the size, so its result isn't checked; the
    // second fills the buffer.
    GetPrinterW(h, 2, nullptr, 0, &need);
    std::vector<BYTE> info(need);
    ASSERT_TRUE(GetPrinterW(h, 2, info.data(), need, &need));
    const std::u16string direct = form_->configFolder + u"\\direct.xml";
    // pDevMode points into info, which has to stay alive and unresized until the export returns.
    EXPECT_EQ(exportFn(h, u"KWX", reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode,
                       direct.c_str()),
              0);
    ClosePrinter(h);
    FreeLibrary(ddm);
    EXPECT_EQ(ReadFile(folder_ / "direct.xml"), xml);
    // The registry remembers the prefixed name that was really written, not the one chosen in the
    // dialog.
    EXPECT_EQ(RegistryBytes(u"KWXSaveConfig"), Utf16Bytes(form_->configFolder + u"\\D_mine.xml"));

    // Saving again under the name asks 33; No keeps the file as it is.
    WriteFile(saved, "kept");
    Script("file save: choose " + Win("mine.xml") + "\nmessage File already exists.*: press 7\n");
    panel_->btnSaveSDriver_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{
                               "File already exists. Do you want to replace with new file?"});
    EXPECT_EQ(ReadFile(saved), "kept");
    WriteFile(saved, xml);

    // A changed queue gets its settings back.
    _tagCorvixDevMode before = StoredDevMode();
    // Changes the stored log settings past the panel, straight through the bridge.
    ASSERT_TRUE(BoundBridge().QVWSaveLog(u"KWX", 1, 0, u"changed", u";", u"%Z "));
    const std::uint32_t bitsBefore = before.LogBits, bitsChanged = StoredDevMode().LogBits;
    // Without a real difference here, the restore below would pass even if it did nothing.
    ASSERT_NE(bitsChanged, bitsBefore);
    Script("file open: choose " + Win("D_mine.xml") +
           "\nmessage Driver settings have been restored successfully.: press 1\n");
    panel_->btnRestoreRDriver_Click();
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{"Driver settings have been restored successfully."});
    _tagCorvixDevMode after = StoredDevMode();
    const std::uint32_t bitsAfter = after.LogBits;
    EXPECT_EQ(bitsAfter, bitsBefore);
    // The name "changed" must be gone too, not just the flag bits.
    EXPECT_EQ(Field(after.LogFileName, 260), Field(before.LogFileName, 260));
    EXPECT_EQ(RegistryBytes(u"KWXRestoreConfig"),
              Utf16Bytes(form_->configFolder + u"\\D_mine.xml"));

    // A folder that does not exist: 212, nothing written.
    Script("file save: choose C:\\nowhere\\x.xml\nmessage File name is invalid.*: press 1\n");
    panel_->btnSaveSDriver_Click();
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{"File name is invalid. Please select a valid file."});
}

// Checks the saved file byte by byte, then sends it back three ways: with the printer's own
// serial, with another one and with none.
TEST_F(SaveRestore, PrinterSettingsFileAndItsPartsSentBack) {
    Script("file save: choose " + Win("p.xml") +
           "\nmessage Printer settings have been saved successfully.: press 1\n");
    panel_->btnSaveSPrinter_Click();
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{"Printer settings have been saved successfully."});
    const fs::path saved = folder_ / "P_p.xml";
    const std::string replies = PrinterReplies();
    // The frame is written out here and not taken from PrinterSettingsHead and
    // PrinterSettingsTail, so a change in those functions fails this check. The serial appears as
    // a signed number.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<settings>\r\n" +
                                 replies + "<printerinfo><Serial_no>" +
                                 std::to_string(static_cast<std::int32_t>(form_->serial)) +
                                 "</Serial_no></printerinfo></settings>";
    EXPECT_EQ(ReadFile(saved), expected);
    // The serial must not be 0, or the file without printerinfo below would seem to match this
    // printer and no question would come.
    EXPECT_NE(form_->serial, 0u);
    EXPECT_EQ(RegistryBytes(u"KWXSavePrinterSetting"),
              Utf16Bytes(form_->configFolder + u"\\P_p.xml"));

    // Restored: the three parts in order, each as the file holds it.
    toolbox::PrinterSettingsParts parts;
    ASSERT_TRUE(toolbox::SplitPrinterSettings(expected, &parts));
    // Not single means that the file takes the route of three separate sends.
    ASSERT_FALSE(parts.single);
    std::size_t from = printer_->LogSize();
    Script("file open: choose " + Win("P_p.xml") +
           "\nmessage Printer settings have been restored successfully.: press 1\n");
    panel_->btnPrinterRestore_Click();
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{"Printer settings have been restored successfully."});
    // 167 carries the configuration, 184 the capabilities and 183 the identity, so the numbers
    // don't rise in the order of sending.
    EXPECT_EQ(SetCommands(from), (std::vector<std::string>{"167", "184", "183"}));
    const auto state = printer_->sim->state();
    EXPECT_NE(state.last_set_config.find("<configuration"), std::string::npos);
    EXPECT_NE(state.last_set_capabilities.find("<capabilities"), std::string::npos);
    EXPECT_EQ(RegistryBytes(u"KWXRestorePrinterSetting"),
              Utf16Bytes(form_->configFolder + u"\\P_p.xml"));
    EXPECT_FALSE(panel_->txtXML->toPlainText().isEmpty());  // shown after the menu's rebuild
    EXPECT_FALSE(panel_->panel()->isHidden());

    // Another printer's file asks 37; No sends nothing.
    std::string other = expected;
    // The "<" at the end makes the whole number match. If the text weren't found, replace would
    // throw, so this has to agree with how the serial is written in expected.
    const std::string mine =
        "<Serial_no>" + std::to_string(static_cast<std::int32_t>(form_->serial)) + "<";
    other.replace(other.find(mine), mine.size(), "<Serial_no>77<");
    WriteFile(folder_ / "other.xml", other);
    from = printer_->LogSize();
    Script("file open: choose " + Win("other.xml") + "\nmessage The target printer*: press 7\n");
    panel_->btnPrinterRestore_Click();
    auto boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("inoperable.  Would you like to continue?"), std::string::npos);
    // The serial question comes before the first send, so No leaves the printer as it was.
    EXPECT_TRUE(SetCommands(from).empty());

    // Without printerinfo the serial reads 0: asked too; Yes sends.
    std::string noInfo = expected;
    // The length to erase is the distance between the two tags; "</settings>" stays, since a file
    // without it counts as incomplete.
    noInfo.erase(noInfo.find("<printerinfo>"),
                 noInfo.find("</settings>") - noInfo.find("<printerinfo>"));
    WriteFile(folder_ / "noinfo.xml", noInfo);
    from = printer_->LogSize();
    // Two messages follow the file dialog, so the script answers both in order: Yes to the
    // question, then OK.
    Script("file open: choose " + Win("noinfo.xml") +
           "\nmessage The target printer*: press 6\nmessage Printer settings have been "
           "restored*: press 1\n");
    panel_->btnPrinterRestore_Click();
    EXPECT_EQ(TakeBoxes().size(), 2u);
    // Yes sends all three parts, although the file names no serial.
    EXPECT_EQ(SetCommands(from).size(), 3u);
}

// Covers files that fail before anything is sent, a printer that refuses halfway, and a single
// document that is accepted.
TEST_F(SaveRestore, IncompleteOrRefusedPrinterSettingsGive220) {
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>"
        "<lcd_contrast>5</lcd_contrast></configuration>\n";
    const std::string serial = std::to_string(static_cast<std::int32_t>(form_->serial));
    const std::string tail =
        "<printerinfo><Serial_no>" + serial + "</Serial_no></printerinfo></settings>";
    // The second file has three declarations, one short of the four needed. The empty one has no
    // serial, yet no question appears: completeness is checked before the serial is compared.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty.xml", ""},
        {"three.xml", toolbox::PrinterSettingsHead() + config + config + tail},
        {"nodecl.xml", "<settings>" + tail},
    };
    for (const Case& c : cases) {
        WriteFile(folder_ / c.name, c.text);
        const std::size_t from = printer_->LogSize();
        Script("file open: choose " + Win(c.name) +
               "\nmessage Failed to restore the printer settings.: press 1\n");
        panel_->btnPrinterRestore_Click();
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Failed to restore the printer settings."})
            << c.name;
        EXPECT_TRUE(SetCommands(from).empty()) << c.name;
    }

    // "Set Capabilities" refused: 220 and the identity is not sent.
    const std::string whole = toolbox::PrinterSettingsHead() + PrinterReplies() + tail;
    WriteFile(folder_ / "whole.xml", whole);
    ASSERT_EQ(printer_->sim->control("fault refuse error=4 command=184"), "ok");
    std::size_t from = printer_->LogSize();
    Script("file open: choose " + Win("whole.xml") +
           "\nmessage Failed to restore the printer settings.: press 1\n");
    panel_->btnPrinterRestore_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Failed to restore the printer settings."});
    // 184 is listed because it reached the printer before being refused. The configuration sent
    // first stays with the printer; it isn't taken back.
    EXPECT_EQ(SetCommands(from), (std::vector<std::string>{"167", "184"}));

    // One document (the printer's own configuration reply) goes whole as the configuration.
    toolbox::PrinterSettingsParts parts;
    ASSERT_TRUE(toolbox::SplitPrinterSettings(whole, &parts));
    // The configuration part is copied out of whole into a file of its own. It has no printerinfo,
    // so its serial reads 0 and the question has to be answered with Yes.
    WriteFile(folder_ / "single.xml", std::string(parts.config));
    from = printer_->LogSize();
    Script("file open: choose " + Win("single.xml") +
           "\nmessage The target printer*: press 6\nmessage Printer settings have been "
           "restored*: press 1\n");
    panel_->btnPrinterRestore_Click();
    EXPECT_EQ(TakeBoxes().size(), 2u);
    // A single document goes out as one 167. No 184 follows, so the refusal set above can't affect
    // this restore.
    EXPECT_EQ(SetCommands(from), std::vector<std::string>{"167"});
    EXPECT_NE(printer_->sim->state().last_set_config.find("<configuration"), std::string::npos);
}

}  // namespace
}  // namespace toolboxtest
