// The pass-phrase questions and the printer-unlock dialog, answered by a script (Qt
// offscreen), the companion route, and the security library's LockPrinter bound by full path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/format.h"
#include "base/kobjects.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "printer/notify.h"
#include "printer/passphrase.h"
#include "printer/popups.h"
#include "ui/commctrl.h"
#include "ui/uihost.h"

namespace {

namespace fs = std::filesystem;
using namespace corvix::printer;
using namespace std::chrono_literals;

// Sits right on the minimum length the dialog accepts, so one character fewer is refused.
constexpr const char16_t* kPhrase = u"twenty characters ok";  // exactly 20

// Widens byte by byte, which is right for ASCII text only.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The process's shared section, as the process that started this one makes it.
class Section {
public:
    // The name carries the process id in hexadecimal, so process 4660 gives "Global\KWXQ_1234".
    // The 260 are bytes and hold 130 UTF-16 characters, terminator included.
    Section() {
        const std::u16string name =
            corvix::FormatW(u"Global\\KWXQ_%x", static_cast<unsigned>(GetCurrentProcessId()));
        mapping_ =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260, name.c_str());
        if (mapping_)
            view_ = static_cast<char16_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 260));
    }
    // The view goes before the handle, and each is released only if it was obtained, since the
    // constructor can stop halfway.
    ~Section() {
        if (view_)
            UnmapViewOfFile(view_);
        if (mapping_)
            CloseHandle(mapping_);
    }
    bool ok() const { return view_ != nullptr; }
    // Needs ok() and a terminator in the section, because the string is read up to the first zero.
    std::u16string Text() const { return std::u16string(view_); }
    // Checks the 130 characters that fit in 260 bytes and never reads past the view.
    bool TerminatedWithin() const {
        for (int i = 0; i < 130; ++i)
            if (view_[i] == 0)
                return true;
        return false;
    }

private:
    HANDLE mapping_ = nullptr;
    char16_t* view_ = nullptr;
};

// A machine root with the resource library in the driver folder.
class PassPhraseTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/passphrase-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        // The driver folder is looked up after this, so the library is copied into the temporary
        // root.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(corvix::SpoolerDriverFolder());
        fs::copy_file(CORVIX_RES_MODULE, corvix::SpoolerDriverFolder() / "CorvixRes.dll");
    }
    void TearDown() override {
        // Clears rules a test did not use up, so they cannot answer a dialog of the next test.
        corvix::ui::SetScript("");
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Overwrites, because one test first puts a library without the export under the same name.
    void InstallFakeSecurity() {
        fs::copy_file(FAKE_SECURITY, corvix::SpoolerDriverFolder() / "TVLKAuthenEncDec.dll",
                      fs::copy_options::overwrite_existing);
    }
    // The fake library's record of its last call and its call count, while it is loaded.
    struct FakeLock {
        // Loads the same path as the code under test, so both share one module and its globals.
        // Without this handle the record and the count would go when that code unloads the
        // library.
        HMODULE module = LoadLibraryW(DriverFolderLibrary(u"TVLKAuthenEncDec.dll").c_str());
        ~FakeLock() {
            if (module)
                FreeLibrary(module);
        }
        std::u16string Last() const {
            auto f =
                reinterpret_cast<const char16_t* (*)()>(GetProcAddress(module, "FakeLockLastCall"));
            // A missing export gives an empty string, so a comparison fails instead of calling
            // through null.
            return f ? f() : u"";
        }
        int Calls() const {
            auto f = reinterpret_cast<int (*)()>(GetProcAddress(module, "FakeLockCalls"));
            // -1 tells a missing export from a library that was never called.
            return f ? f() : -1;
        }
    };
    fs::path root_;
};

// 1012 and 16003 have templates of their own; 0 and 3023 both fall to 1122.
TEST(PassPhraseTemplate, ByErrorCode) {
    EXPECT_EQ(PassPhraseTemplate(1012), 1126);
    EXPECT_EQ(PassPhraseTemplate(16003), 1125);
    EXPECT_EQ(PassPhraseTemplate(0), 1122);
    EXPECT_EQ(PassPhraseTemplate(3023), 1122);
}

TEST_F(PassPhraseTest, EachCodeShowsItsTemplateAndThePhraseReachesCallerAndSection) {
    // The section must exist before the question is asked, as the phrase is written to it as well
    // as to the caller's buffer.
    Section section;
    ASSERT_TRUE(section.ok());
    const struct {
        DWORD code;
        int templateId;
    } rows[] = {{1012, 1126}, {16003, 1125}, {0, 1122}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        // A rule for another template would not match, and the window would be cancelled.
        corvix::ui::SetScript(
            corvix::FormatA("dialog %d: type 4297 twenty characters ok; press 1", r.templateId));
        WCHAR out[260];
        // The first argument false chooses the dialog of this process over the companion. The
        // answer 1 is the OK button.
        EXPECT_EQ(AskPassPhraseVia(false, u"KWX USB", out, 260, 3, r.code), 1);
        EXPECT_EQ(std::u16string(out), kPhrase);
        // The section outlives the loop, so each round finds the phrase of the round before. The
        // template check above and the answer 1 are what tell the rounds apart.
        EXPECT_EQ(section.Text(), kPhrase);
    }
}

TEST_F(PassPhraseTest, ShortPhrasesAreRefusedAndLongOnesFit) {
    Section section;
    ASSERT_TRUE(section.ok());
    // 19 characters: the message, the dialog stays; then 20 end it.
    corvix::ui::SetScript(
        "dialog 1122: type 4297 nineteen characters; press 1; wait 300; type 4297 twenty "
        "characters ok; press 1\n"
        "message Pass-phrase should contain minimum of 20 characters: press 1\n");
    WCHAR out[260];
    EXPECT_EQ(AskPassPhraseVia(false, u"KWX USB", out, 260, 3, 0), 1);
    EXPECT_EQ(std::u16string(out), kPhrase);

    // The edit takes 128 characters, which fit the section with their terminator.
    const std::string longest(140, 'p');
    // 140 characters are typed and 128 are kept. With the terminator that makes 129, one less than
    // the 130 the section holds.
    corvix::ui::SetScript("dialog 1125: type 4297 " + longest + "; press 1");
    EXPECT_EQ(AskPassPhraseVia(false, u"KWX USB", out, 260, 3, 16003), 1);
    EXPECT_EQ(std::u16string(out), Wide(std::string(128, 'p')));
    EXPECT_EQ(section.Text(), Wide(std::string(128, 'p')));
    EXPECT_TRUE(section.TerminatedWithin());
    // Cut to the caller's capacity.
    corvix::ui::SetScript("dialog 1122: type 4297 twenty characters ok; press 1");
    // Seven places take six characters and the terminator, so "twenty characters ok" arrives as
    // "twenty" while the answer is still 1.
    WCHAR small[7];
    EXPECT_EQ(AskPassPhraseVia(false, u"KWX USB", small, 7, 3, 0), 1);
    EXPECT_EQ(std::u16string(small), u"twenty");

    // A refused phrase and then Cancel leave nothing for the caller.
    corvix::ui::SetScript(
        "dialog 1122: type 4297 short phrase; press 1; wait 300; press 2\n"
        "message Pass-phrase should*: press 1\n");
    // The buffer still holds the 128 characters from before, so an empty string proves that a
    // cancelled question clears it.
    EXPECT_EQ(AskPassPhraseVia(false, u"KWX USB", out, 260, 3, 0), 2);
    EXPECT_EQ(std::u16string(out), u"");
    // The close box cancels.
    corvix::ui::SetScript("dialog 1122: type 4297 twenty characters ok; close");
    EXPECT_EQ(AskPassPhraseVia(false, u"KWX USB", out, 260, 3, 0), 2);
    EXPECT_EQ(std::u16string(out), u"");
}

TEST_F(PassPhraseTest, ShowCharactersUnmasksTheEdit) {
    // The long wait keeps the dialog open without an answer while the test works its controls
    // directly.
    corvix::ui::SetScript("dialog 1122: wait 20000; press 2");
    std::atomic<int> answer{-9};
    // The call returns only when the dialog ends, so it runs on a second thread and the test finds
    // the window from here.
    std::thread t([&] { answer = ShowPassKeyWindow(u"KWX USB", 0); });
    HWND d = corvix::ui::WaitForDialog(1122, 5000);
    ASSERT_NE(d, nullptr);
    WCHAR caption[64] = {};
    GetWindowTextW(d, caption, 64);
    EXPECT_EQ(std::u16string(caption), u"KWX USB");
    // A character other than zero means that the edit masks its text; zero means that it shows it.
    EXPECT_NE(SendDlgItemMessageW(d, 4297, EM_GETPASSWORDCHAR, 0, 0), 0);
    corvix::ui::UserClick(GetDlgItem(d, 4299));
    // The effect of the click is polled for up to two seconds, 100 times 20 ms, since it need not
    // be visible as soon as UserClick returns.
    for (int i = 0; i < 100 && SendDlgItemMessageW(d, 4297, EM_GETPASSWORDCHAR, 0, 0) != 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(SendDlgItemMessageW(d, 4297, EM_GETPASSWORDCHAR, 0, 0), 0);
    corvix::ui::UserClick(GetDlgItem(d, 4299));
    // The condition is reversed: this loop waits for the mask to come back after the second click.
    for (int i = 0; i < 100 && SendDlgItemMessageW(d, 4297, EM_GETPASSWORDCHAR, 0, 0) == 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(SendDlgItemMessageW(d, 4297, EM_GETPASSWORDCHAR, 0, 0), 0);
    // Ends the dialog with Cancel long before the script's 20 seconds are over.
    corvix::ui::UserClick(GetDlgItem(d, 2));
    t.join();
    EXPECT_EQ(answer.load(), 2);
}

TEST_F(PassPhraseTest, FailureNoticeOrTheQuestionAgain) {
    corvix::ui::SetScript("dialog 1101: wait 20000; press 1");
    std::atomic<int> answer{-9};
    // The last argument chooses the dialog: 1 shows the notice with template 1101, while 0, used
    // further down, asks again with template 1123.
    std::thread t([&] { answer = ReportPassPhraseFailureVia(false, u"KWX USB", 1, 1); });
    HWND d = corvix::ui::WaitForDialog(1101, 5000);
    ASSERT_NE(d, nullptr);
    HMODULE res = LoadLibraryW(DriverFolderLibrary(u"CorvixRes.dll").c_str());
    WCHAR expected[2048] = {}, shown[2048] = {};
    // The expected texts are read from the resource library itself, so the test checks which
    // string goes into which control, not the wording: 677 in control 4235 and 678 in 4263.
    LoadStringW(res, 677, expected, 2048);
    GetDlgItemTextW(d, 4235, shown, 2048);
    EXPECT_EQ(std::u16string(shown), std::u16string(expected));
    LoadStringW(res, 678, expected, 2048);
    GetDlgItemTextW(d, 4263, shown, 2048);
    EXPECT_EQ(std::u16string(shown), std::u16string(expected));
    FreeLibrary(res);
    corvix::ui::UserClick(GetDlgItem(d, 1));
    t.join();
    EXPECT_EQ(answer.load(), 1);

    corvix::ui::SetScript("dialog 1123: press 2");
    EXPECT_EQ(ReportPassPhraseFailureVia(false, u"KWX USB", 1, 0), 2);
    // Without the resource library the dialogs cannot be created.
    fs::remove(corvix::SpoolerDriverFolder() / "CorvixRes.dll");
    // Starts with a character in the buffer, so the empty string expected below shows that the
    // failed call cleared it.
    WCHAR out[260] = {u'x'};
    EXPECT_EQ(AskPassPhraseVia(false, u"KWX USB", out, 260, 3, 0), -1);
    EXPECT_EQ(std::u16string(out), u"");
    // -1 means that the dialog could not be created, which keeps it apart from the buttons 1 and
    // 2.
    EXPECT_EQ(ReportPassPhraseFailureVia(false, u"KWX USB", 1, 1), -1);
}

TEST_F(PassPhraseTest, TheCompanionRoute) {
    // The leading character must be gone after the call even though no companion answers.
    WCHAR out[260] = {u'x'};
    // No companion: nothing shown, no phrase.
    EXPECT_EQ(AskPassPhraseVia(true, u"KWX USB", out, 260, 4, 16003), 0);
    EXPECT_EQ(std::u16string(out), u"");
    // Without the library this route answers 0, unlike the -1 of the own dialogs.
    EXPECT_EQ(ReportPassPhraseFailureVia(true, u"KWX USB", 1, 0), 0);
    fs::copy_file(FAKE_COMPANION, corvix::SpoolerDriverFolder() / "KWXNotify.dll");
    // Held loaded here, so its record outlives each call's own load.
    HMODULE companion = LoadLibraryW(DriverFolderLibrary(u"KWXNotify.dll").c_str());
    EXPECT_EQ(AskPassPhraseVia(true, u"KWX USB", out, 260, 4, 16003), 1);
    EXPECT_EQ(std::u16string(out), u"companion pass phrase text");
    auto last =
        reinterpret_cast<const char16_t* (*)()>(GetProcAddress(companion, "FakeCompanionLastCall"));
    ASSERT_NE(last, nullptr);
    // Job 4 and the letter the fake records for code 16003; the phrase buffer and its capacity are
    // not part of the record.
    EXPECT_EQ(std::u16string(last()), u"KWX USB|4|A");
    // 7 is the fake's fixed answer and no button number, so it shows that the companion's result
    // is passed through.
    EXPECT_EQ(ReportPassPhraseFailureVia(true, u"KWX USB", 1, 0), 7);
    EXPECT_EQ(std::u16string(last()), u"KWX USB|1|0");
    FreeLibrary(companion);
}

TEST_F(PassPhraseTest, CallLockPrinterBindsTheDriverFoldersLibrary) {
    const char* key = "3C4d5E6f708192A3b4C5d6E7f8091A2b";
    EXPECT_FALSE(CallLockPrinter(u"Printer 1", key, 15)) << "no library";
    // A library without the export.
    fs::copy_file(CORVIX_RES_MODULE, corvix::SpoolerDriverFolder() / "TVLKAuthenEncDec.dll");
    // The library loads but has no LockPrinter, which counts as a failure just like a missing
    // file.
    EXPECT_FALSE(CallLockPrinter(u"Printer 1", key, 15));
    InstallFakeSecurity();
    FakeLock fake;
    ASSERT_NE(fake.module, nullptr);
    // Blanks and dots around the name are cut off before the call: "  Printer 1 .. " arrives as
    // "Printer 1", as the next line checks.
    EXPECT_TRUE(CallLockPrinter(u"  Printer 1 .. ", key, 15));
    // The time-out of 15 is passed on as given, and the last argument is 0.
    EXPECT_EQ(fake.Last(), u"Printer 1|" + Wide(key) + u"|15|0");
    // The fake refuses a key that begins with '0', so this false is the library's own answer and
    // the call still counts.
    EXPECT_FALSE(CallLockPrinter(u"Printer 1", "0000000000000000000000000000000a", 20));
    EXPECT_FALSE(CallLockPrinter(u"Printer 1", "e000000000000000000000000000000a", 20))
        << "a throwing export fails";
    // One success, one refusal and one throw. The two attempts before the fake was installed never
    // reached it.
    EXPECT_EQ(fake.Calls(), 3);
}

TEST_F(PassPhraseTest, UnlockDialogChecksKeyAndTimeOut) {
    InstallFakeSecurity();
    FakeLock fake;
    ASSERT_NE(fake.module, nullptr);
    HMODULE res = LoadLibraryW(DriverFolderLibrary(u"CorvixRes.dll").c_str());
    // Each row gives what is typed, the message box expected and the dialog's answer. A row with
    // called false has to be stopped by the dialog's own checks, before the library is used.
    const struct {
        const char* label;
        const char* key;
        const char* timeout;
        const char* message;  // the box the dialog shows
        int answer;
        bool called;
    } rows[] = {
        {"mixed case", "3C4d5E6f708192A3b4C5d6E7f8091A2b", "30", "Printer unlocked successfully.",
         1, true},
        {"31 digits", "3c4d5e6f708192a3b4c5d6e7f8091a2", "30",
         "Printer lock key must be hexadecimal 32-digits long.", 2, false},
        {"a g", "3c4d5e6f708192a3b4c5d6e7f8091a2g", "30", "Printer lock key must*", 2, false},
        {"time-out 0", "3c4d5e6f708192a3b4c5d6e7f8091a2b", "0",
         "Printer unlock timeout should be greater than \"0\" second.", 2, false},
        {"refused", "0c4d5e6f708192a3b4c5d6e7f8091a2b", "30", "Failed to unlock the printer", 2,
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // On success the dialog has already ended with 1, so the last press is not needed. After
        // any other message it stays open, and the press of 2 following the wait ends it, hence
        // answer 2.
        corvix::ui::SetScript(
            corvix::FormatA("dialog 1136: type 4313 %s; type 4316 %s; press 1; "
                            "wait 400; press 2\nmessage %s: press 1\n",
                            r.key, r.timeout, r.message));
        PopupRecord record{};
        // The dialog takes the printer name from the caption of the record; the blanks and dots
        // are there to be trimmed on the way to the library.
        corvix::CopyTo(record.caption, 1024, u"  Printer 1 .. ");
        // The fake counts over all rows, so each row compares the difference.
        const int calls = fake.Calls();
        const INT_PTR answer =
            DialogBoxParamW(res, MAKEINTRESOURCEW(1136), nullptr, &UnlockPrinterDialogProc,
                            reinterpret_cast<LPARAM>(&record));
        EXPECT_EQ(answer, r.answer);
        EXPECT_EQ(fake.Calls() - calls, r.called ? 1 : 0);
        if (r.called) {
            // Both rows that reach the library use a time-out of 30.
            EXPECT_EQ(fake.Last(), u"Printer 1|" + Wide(r.key) + u"|30|0");
        }
    }
    FreeLibrary(res);
}

TEST_F(PassPhraseTest, UnlockDialogStartsAtFifteenAndEndsWithItsPopup) {
    InstallFakeSecurity();
    // The OEM popup of a locked printer: the unlock option enables the unlock button.
    corvix::ui::SetScript(
        "dialog 1135: tick 4232; wait 100; press 4314\n"
        "dialog 1136: wait 20000; press 2\n");
    std::atomic<int> popup{-9};
    // The popup runs on its own thread, as it stays open beneath the unlock dialog until the test
    // closes it.
    std::thread t(
        [&] { popup = ShowErrorWindow(u"  Printer 1  ", u"USB001", 380, 500, 4001, 1, 1); });
    HWND unlock = corvix::ui::WaitForDialog(1136, 5000);
    ASSERT_NE(unlock, nullptr);
    WCHAR text[1024] = {};
    GetWindowTextW(unlock, text, 1024);
    // The title shows the name with its blanks; only the call to the library trims it.
    EXPECT_EQ(std::u16string(text), u"Unlock printer -   Printer 1  ");
    BOOL ok = FALSE;
    EXPECT_EQ(GetDlgItemInt(unlock, 4316, &ok, FALSE), 15u);
    // UDM_GETRANGE returns the upper limit in the low word and the lower limit in the high word,
    // so 600 is read first and then 15.
    const LRESULT range = SendDlgItemMessageW(unlock, 4317, UDM_GETRANGE, 0, 0);
    EXPECT_EQ(LOWORD(static_cast<DWORD>(range)), 600);
    EXPECT_EQ(static_cast<WORD>(static_cast<DWORD>(range) >> 16), 15);
    // Closing the popup from outside ends the unlock dialog first.
    const auto start = std::chrono::steady_clock::now();
    // The port name alone finds the popup. It ends with 6, the answer of a popup closed from
    // outside.
    EXPECT_TRUE(ClosePopupWindows(u"USB001"));
    t.join();
    EXPECT_EQ(popup.load(), 6);
    EXPECT_FALSE(IsWindow(unlock));
    // The script would press a button only after 20 seconds, so less than 10 shows that the close
    // request ended both dialogs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
