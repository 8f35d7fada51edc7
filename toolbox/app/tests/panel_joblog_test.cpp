// The Job Log panel against the spooler and a simulated printer: settings into the queue's
// stored DEVMODE and back, the log-name test, deleting log files and the printer's logs.
#include <QCheckBox>

#include "logs_fixture.h"
#include "toolbox/panel_joblog.h"
#include "toolbox/panel_joblog_files.h"

namespace toolboxtest {
namespace {

using toolbox::Form1;
using toolbox::JobLogPanel;
using toolbox::LogField;
using toolbox::Q;
using toolbox::U;

using JobLog = LogsTest;

// One panel goes through four stages in a row: fresh, saved, a new file each day, logging off.
// Each stage starts from what the one before left in the queue and in the widgets, so the blocks
// can't be reordered or cut out on their own.
TEST_F(JobLog, SaveStoresTheSettingsAndShowReadsThemBack) {
    ASSERT_NE(Start(), nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    // The form gets its copy of the queue's settings before the menu shows the panel. The first
    // save below must change both this copy and the queue, and the two are checked separately.
    form.devmode = StoreDevMode();
    auto* panel = PanelOf<JobLogPanel>(form);
    ASSERT_NE(panel, nullptr);
    form.UpdateMenu(u"Job Log");
    EXPECT_FALSE(panel->panel()->isHidden());
    EXPECT_FALSE(panel->chkbtnEnableLog->isChecked());
    EXPECT_FALSE(panel->btnDeleteLog->isEnabled());
    EXPECT_EQ(U(panel->lblNote->text()),
              u"The various log files will be stored at C:\\ProgramData\\KWX Series Q\\ "
              u"directory.");
    ExpectLooksLike(panel->panel(), "joblog_panel");

    panel->chkbtnEnableLog->setChecked(true);
    EXPECT_TRUE(panel->btnDeleteLog->isEnabled());
    // The magnetic encoder is off in the driver settings: no track boxes.
    EXPECT_FALSE(panel->Field(LogField::MagTrack1)->isEnabled());
    EXPECT_FALSE(panel->Field(LogField::MagTrack3)->isEnabled());
    EXPECT_FALSE(panel->Field(LogField::EinData)->isEnabled());
    EXPECT_TRUE(panel->Field(LogField::Time)->isEnabled());
    // The boxes are edited after logging is switched on; until a save, the queue keeps its old
    // values.
    panel->txtLogFilename->setText("jobs");
    panel->txtSeperator->setText(";");
    panel->Field(LogField::Time)->setChecked(true);
    panel->Field(LogField::Date)->setChecked(true);
    panel->Field(LogField::UserName)->setChecked(true);
    // The answer must be scripted before the click, because the message comes up while the click
    // handler runs. TakeBoxes then returns the texts gathered since it was last called.
    Script("message Job Log has been saved successfully.: press 1\n");
    panel->btnSaveJoblog_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Job Log has been saved successfully."});

    _tagCorvixDevMode dm = StoredDevMode();
    // The mask keeps the two low bits, so equality with kLogEnabled also proves that the bit for a
    // new file each day is clear.
    EXPECT_EQ(dm.LogBits & 3u, corvix::printer::kLogEnabled);
    EXPECT_EQ(Field(dm.Seperator, 2), u";");
    // Each ticked field adds its code and then the separator, and one space closes the text: Time
    // gives "%I:%M:%S;", Date "%m/%d/%Y;" and UserName "%U;".
    EXPECT_EQ(Field(dm.LogFormat, 128), u"%I:%M:%S;%m/%d/%Y;%U; ");
    EXPECT_EQ(Field(dm.LogFileName, 260), u"jobs");
    // The main window's copy took the same values.
    _tagCorvixDevMode copy{};
    // The form holds its copy as raw bytes, so the length is checked before the struct is copied
    // out of it.
    ASSERT_GE(form.devmode.size(), sizeof copy);
    std::memcpy(&copy, form.devmode.data(), sizeof copy);
    EXPECT_EQ(Field(copy.LogFormat, 128), u"%I:%M:%S;%m/%d/%Y;%U; ");
    EXPECT_EQ(Field(copy.LogFileName, 260), u"jobs");
    EXPECT_EQ(copy.LogBits & 3u, corvix::printer::kLogEnabled);

    // Shown again: every box from the stored text.
    panel->Field(LogField::Time)->setChecked(false);
    panel->txtLogFilename->clear();
    form.UpdateMenu(u"Job Log");
    EXPECT_TRUE(panel->chkbtnEnableLog->isChecked());
    EXPECT_TRUE(panel->Field(LogField::Time)->isChecked());
    EXPECT_TRUE(panel->Field(LogField::Date)->isChecked());
    EXPECT_TRUE(panel->Field(LogField::UserName)->isChecked());
    EXPECT_FALSE(panel->Field(LogField::QvjJobId)->isChecked());
    EXPECT_EQ(U(panel->txtLogFilename->text()), u"jobs");
    EXPECT_EQ(U(panel->txtSeperator->text()), u";");

    // A new file each day: "KWXLog", the name box disabled; QVJ Job ID alone, no separator.
    panel->chkbtnNewLogFile->setChecked(true);
    EXPECT_EQ(U(panel->txtLogFilename->text()), u"KWXLog");
    EXPECT_FALSE(panel->txtLogFilename->isEnabled());
    for (QCheckBox* box : panel->fields)
        box->setChecked(false);
    // With one field and an empty separator box the format is just "%Z ". The bar stored as the
    // separator doesn't appear in it.
    panel->Field(LogField::QvjJobId)->setChecked(true);
    panel->txtSeperator->clear();
    Script("message Job Log has been saved successfully.: press 1\n");
    panel->btnSaveJoblog_Click();
    dm = StoredDevMode();
    EXPECT_EQ(dm.LogBits & 3u, corvix::printer::kLogEnabled | corvix::printer::kLogCreateEachDay);
    EXPECT_EQ(Field(dm.LogFormat, 128), u"%Z ");
    EXPECT_EQ(Field(dm.Seperator, 2), u"|");  // an empty box stores the bar
    EXPECT_EQ(Field(dm.LogFileName, 260), u"KWXLog");
    // Unticking empties the name box; the earlier "jobs" doesn't come back, so a new name has to
    // be typed.
    panel->chkbtnNewLogFile->setChecked(false);
    EXPECT_EQ(U(panel->txtLogFilename->text()), u"");
    EXPECT_TRUE(panel->txtLogFilename->isEnabled());

    // Logging off stores the flag and empty texts.
    panel->chkbtnEnableLog->setChecked(false);
    EXPECT_FALSE(panel->btnDeleteLog->isEnabled());
    Script("message Job Log has been saved successfully.: press 1\n");
    panel->btnSaveJoblog_Click();
    dm = StoredDevMode();
    // The daily box was already unticked, so the logging bit alone is tested here.
    EXPECT_EQ(dm.LogBits & 1u, 0u);
    EXPECT_EQ(Field(dm.LogFormat, 128), u"");
    EXPECT_EQ(Field(dm.LogFileName, 260), u"");
}

// Refused saves must leave the queue untouched. The test tries the names one after another on the
// same panel and looks at the stored settings at the end.
TEST_F(JobLog, BadNamesAreRefusedBeforeAnythingIsStored) {
    ASSERT_NE(Start(), nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    form.devmode = StoreDevMode(true);
    auto* panel = PanelOf<JobLogPanel>(form);
    ASSERT_NE(panel, nullptr);
    form.UpdateMenu(u"Job Log");
    panel->chkbtnEnableLog->setChecked(true);
    // The magnetic encoder on: the track boxes follow logging, the EIN box never.
    EXPECT_TRUE(panel->Field(LogField::MagTrack1)->isEnabled());
    EXPECT_TRUE(panel->Field(LogField::MagTrack2)->isEnabled());
    EXPECT_FALSE(panel->Field(LogField::EinData)->isEnabled());
    panel->Field(LogField::Time)->setChecked(true);
    // Eight names carry one forbidden character between two letters ("a\\b" is a, one backslash,
    // b). The ninth has nothing but spaces, which are legal characters, and still gets the same
    // message.
    for (const char* name : {"a:b", "a\\b", "a?b", "a/b", "a<b", "a>b", "a*b", "a|b", "   "}) {
        panel->txtLogFilename->setText(name);
        Script("message File name has invalid characters.*: press 1\n");
        panel->btnSaveJoblog_Click();
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"File name has invalid characters. Please "
                                                        "enter a valid file name."})
            << name;
    }
    // One look after the loop covers all nine names: logging is ticked in the panel, so a single
    // save that got through would have set this bit.
    EXPECT_EQ(StoredDevMode().LogBits & 1u, 0u);
    // The box limits typing to 32 characters, far below the 260 units read back from the stored
    // name field.
    EXPECT_EQ(panel->txtLogFilename->maxLength(), 32);
}

// Deleting asks first and then works on the data folder alone. Four files show the rule: the
// printer's error log and a .log file go, a .txt file and a .log file one folder down stay.
TEST_F(JobLog, DeleteLogFilesTakesTheFolderItself) {
    ASSERT_NE(Start(), nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    auto* panel = PanelOf<JobLogPanel>(form);
    ASSERT_NE(panel, nullptr);
    const auto folder = DataFolder();
    std::filesystem::create_directories(folder / "sub");
    for (const char* name : {"GetLogErrors.xml", "a.log", "a.txt", "sub/x.log"})
        WriteFile(folder / name, "x");

    // The number after "press" is the Windows button code: 7 is No, 6 is Yes.
    Script("message Do you want to delete the log files?: press 7\n");  // No
    panel->btnDeleteLog_Click();
    EXPECT_TRUE(std::filesystem::exists(folder / "a.log"));

    Script(
        "message Do you want to delete the log files?: press 6\n"
        "message Log files have been deleted successfully.: press 1\n");
    panel->btnDeleteLog_Click();
    // The boxes weren't taken after the first click, so the list holds the question answered No as
    // well as the two boxes of the second click.
    EXPECT_EQ(TakeBoxes(), (std::vector<std::string>{"Do you want to delete the log files?",
                                                     "Do you want to delete the log files?",
                                                     "Log files have been deleted successfully."}));
    EXPECT_FALSE(std::filesystem::exists(folder / "GetLogErrors.xml"));
    EXPECT_FALSE(std::filesystem::exists(folder / "a.log"));
    EXPECT_TRUE(std::filesystem::exists(folder / "a.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "sub/x.log"));
}

// Saving the printer's logs asks for four kinds in a fixed order and writes one file for each
// reply. The first half checks a full run, the second a run that breaks off at the third kind.
TEST_F(JobLog, PrinterLogsAreSavedAsTheyCome) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    auto* panel = PanelOf<JobLogPanel>(form);
    ASSERT_NE(panel, nullptr);
    const auto folder = DataFolder();
    const char* files[] = {"GetLogErrors.xml", "GetLogCleanHistory.xml", "GetLogServiceHistory.xml",
                           "GetLogEventHistory.xml"};
    // The position is noted before the click, so commands sent while the form was loading don't
    // count.
    std::size_t from = p->LogSize();
    Script("message Printer logs saved successfully.: press 1\n");
    panel->btnSavePrinterLog_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Printer logs saved successfully."});
    std::vector<std::string> asked;
    for (const auto& c : p->CommandsSince(from)) {
        // Finding the text at position 0 is a "starts with" test; other commands sent during the
        // save are passed over.
        if (c.rfind("command 170 ", 0) == 0)
            asked.push_back(c);
    }
    EXPECT_EQ(asked,
              (std::vector<std::string>{"command 170 selector 1", "command 170 selector 4",
                                        "command 170 selector 5", "command 170 selector 6"}));
    // The selectors stand in the same order as the names in files: kinds[i] belongs to files[i]. A
    // new log kind needs an entry at the same place in both, and the loop's 4 raised.
    const int kinds[] = {1, 4, 5, 6};
    for (int i = 0; i < 4; ++i) {
        // The buffer starts as zeros and the text is read up to the first zero, so the file must
        // hold the reply without any padding. The comparison needs the simulated printer to give
        // the same reply twice.
        std::vector<char> reply(toolbox::kPrinterLogSize, 0);
        ASSERT_TRUE(BoundBridge().QVWGetPrinterLog(u"KWX", kinds[i], reply.data()));
        const std::string text(reply.data());
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(ReadFile(folder / files[i]), text) << files[i];
    }
    // The root elements tie two of the files to their contents; a mix-up repeated in both arrays
    // would pass the loop above but fail here.
    EXPECT_NE(ReadFile(folder / files[0]).find("<get_log_errors>"), std::string::npos);
    EXPECT_NE(ReadFile(folder / files[3]).find("<get_log_event_history>"), std::string::npos);

    // The service history refused: 239, the two files before it written.
    for (const char* f : files)
        std::filesystem::remove(folder / f);
    // Selector 5 is the third request. The files of the first run were removed above, so those
    // found afterwards come from this run: two written before the refusal, none for selector 5 or
    // for selector 6 after it.
    ASSERT_EQ(p->sim->control("fault refuse error=4 command=170 selector=5"), "ok");
    Script("message Failed to save printer logs.: press 1\n");
    panel->btnSavePrinterLog_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Failed to save printer logs."});
    EXPECT_TRUE(std::filesystem::exists(folder / files[0]));
    EXPECT_TRUE(std::filesystem::exists(folder / files[1]));
    EXPECT_FALSE(std::filesystem::exists(folder / files[2]));
    EXPECT_FALSE(std::filesystem::exists(folder / files[3]));
}

}  // namespace
}  // namespace toolboxtest
