// The custom card dialog against a simulated printer: the preferences read both custom cards from
// the printer through the language monitor, and Set Config changes only the edited one there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/module.h"
#include "base/paths.h"
#include "driverui/module.h"
#include "driverui/setup.h"
#include "driverui/sheets.h"
#include "lm_queue.h"
#include "printer/devmode.h"
#include "printer_sim/printer.h"
#include "spooler/winddiui.h"
#include "ui/uihost.h"

namespace {

using namespace corvix::driverui;

// Control ID of the name field in the card type dialog; Run types the new name into it.
constexpr int kName = 4101;

struct Host {
    // Plays the host that normally collects the pages. A page handed over for adding is destroyed
    // at once, so no sheet window is ever shown, and the answer 1 reports success for whatever
    // function was asked.
    static LONG_PTR Callback(HANDLE, UINT function, LPARAM a, LPARAM) {
        if (function == CPSFUNC_ADD_HPROPSHEETPAGE)
            DestroyPropertySheetPage(reinterpret_cast<HPROPSHEETPAGE>(a));
        return 1;
    }
};

// SetUp prepares the queue, Open runs the sheets' INIT to get a context, Run drives the dialog on
// that context, and Reply looks at the outcome in the printer. info_ links the steps: INIT leaves
// the context in UserData, and TearDown passes the same structure back for DESTROY.
class CardDialogOnPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(queue_.Start(lmtest::Link::kUsb, &error)) << error;
        // The static handle loads the resource module once per process; later SetUp calls reuse
        // it.
        static HMODULE res = LoadLibraryW(corvix::ToWindowsPath(CORVIX_RES_MODULE).c_str());
        ASSERT_NE(res, nullptr);
        SetResModuleForTest(res);
        // The queue's first use, as the spooler's set-up makes it.
        std::vector<BYTE> dm(8387);
        // 8387 is the whole driver DEVMODE, 220 public bytes plus 8167 driver bytes; the variable
        // passes the buffer's size in.
        LONG needed = 8387;
        ASSERT_TRUE(ConvertDevMode(queue_.queue.data(), nullptr,
                                   reinterpret_cast<PDEVMODEW>(dm.data()), &needed,
                                   CDM_DRIVER_DEFAULT));
        PRINTER_INFO_8W p8{reinterpret_cast<LPDEVMODEW>(dm.data())};
        ASSERT_TRUE(SetPrinterW(queue_.printer, 8, reinterpret_cast<LPBYTE>(&p8), 0));
    }
    void TearDown() override {
        corvix::ui::SetScript("");
        // UserData is still zero when SetUp stopped before Open, and then there are no sheets to
        // destroy.
        if (info_.UserData) {
            info_.Reason = PROPSHEETUI_REASON_DESTROY;
            DocumentPropertySheets(&info_, 0);
        }
    }
    DocumentSheetContext* Open() {
        header_.cbSize = sizeof header_;
        header_.hPrinter = queue_.printer;
        header_.pszPrinterName = queue_.queue.data();
        info_.cbSize = sizeof info_;
        info_.pfnComPropSheet = &Host::Callback;
        // The sheets get the address of header_, which is why it is a member and not a local of
        // Open.
        info_.lParamInit = reinterpret_cast<LPARAM>(&header_);
        info_.Reason = PROPSHEETUI_REASON_INIT;
        EXPECT_EQ(DocumentPropertySheets(&info_, 0), 1);
        return reinterpret_cast<DocumentSheetContext*>(info_.UserData);
    }
    INT_PTR Run(DocumentSheetContext* ctx, const std::u16string& name) {
        corvix::ui::SetScript("dialog 1003: wait 1\nmessage *: press 1\n");
        // A value that is neither IDOK nor IDCANCEL, so a dialog that gave no result can't pass
        // for one.
        INT_PTR result = -5;
        // DialogBoxParamW blocks until the dialog ends, so it runs on its own thread while this
        // one plays the user. The thread writes to the local result, so it must be joined before
        // Run returns.
        std::thread t([ctx, &result] {
            result = DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(kCardTypeTemplate), nullptr,
                                     &CardTypeDialogProc, reinterpret_cast<LPARAM>(ctx));
        });
        HWND dlg = corvix::ui::WaitForDialog(kCardTypeTemplate, 10000);
        EXPECT_NE(dlg, nullptr);
        if (dlg != nullptr) {
            // A message sent across threads returns after the dialog's thread has handled it, so
            // this waits until that thread is taking messages.
            SendMessageW(dlg, WM_NULL, 0, 0);
            corvix::ui::UserType(GetDlgItem(dlg, kName), name);
            SendMessageW(dlg, WM_NULL, 0, 0);
            corvix::ui::UserClick(GetDlgItem(dlg, IDOK));
            // A refused name leaves the dialog open; without the cancel the join below would wait
            // for ever.
            if (IsWindow(dlg))
                PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        }
        t.join();
        return result;
    }
    // A reading command asked of the printer itself, as a host would ask it.
    std::string Reply(std::uint8_t command, std::uint8_t selector) {
        printer_sim::QVCHdr h{};
        // Copies the four letters without the literal's terminating zero.
        std::memcpy(h.magic, "QVC1", 4);
        h.command = command;
        h.selector = selector;
        h.value = 65536;
        const printer_sim::Outcome o = queue_.sim->printer().handle(h, "", printer_sim::Link::kUsb);
        // A reply shorter than its header becomes an empty string, which makes the callers'
        // searches for expected text fail.
        if (o.bytes.size() < printer_sim::kReplyHeaderSize)
            return "";
        return std::string(o.bytes.begin() + printer_sim::kReplyHeaderSize, o.bytes.end());
    }

    lmtest::LmQueue queue_;
    DOCUMENTPROPERTYHEADER header_{};
    PROPSHEETUI_INFO info_{};
};

TEST_F(CardDialogOnPrinter, SetConfigChangesOnlyTheEditedCustomCard) {
    DocumentSheetContext* ctx = Open();
    ASSERT_NE(ctx, nullptr);
    // Both custom cards and the retransfer limits come from the printer.
    EXPECT_STREQ(ctx->Configuration.cards[0].description, "Custom 1");
    EXPECT_STREQ(ctx->Configuration.cards[1].description, "Custom 2");
    EXPECT_EQ(ctx->Configuration.cards[1].transfer_temps.top_single.max, 200);
    EXPECT_EQ(ctx->Configuration.transfer_settings.transfer_temps.top_single.value, 175);
    ASSERT_NE(ctx->MediaInfo, nullptr);
    ASSERT_GE(ctx->MediaInfo->cards->size(), 3u);
    EXPECT_STREQ((*ctx->MediaInfo->cards)[1]->description, "Custom 2");

    ctx->SelectedCardIndex = 1;
    std::memset(ctx->CardTypeName, 0, sizeof ctx->CardTypeName);
    std::memcpy(ctx->CardTypeName, u"Custom 2", sizeof u"Custom 2");
    // Open has already talked to the printer, so the log is searched from this point on.
    const std::size_t from = queue_.LogSize();
    EXPECT_EQ(Run(ctx, u"My card"), IDOK);

    bool named = false;
    // Both phrases must stand in the same log line; a cards section named by another command
    // doesn't count.
    for (const auto& line : queue_.LogSince(from))
        named |= line.find("Set Config") != std::string::npos &&
                 line.find("sections: cards") != std::string::npos;
    EXPECT_TRUE(named) << "the printer's log names no cards section";
    const std::string config = Reply(166, 0);
    EXPECT_NE(config.find("<description>My card</description>"), std::string::npos) << config;
    EXPECT_NE(config.find("<description>Custom 1</description>"), std::string::npos);
    // Absence proves something here because the two searches above have shown that the reply holds
    // the cards.
    EXPECT_EQ(config.find("<description>Custom 2</description>"), std::string::npos);
    const std::string media = Reply(165, 1);
    const std::size_t custom1 = media.find("<description>Custom 1</description>");
    const std::size_t mine = media.find("<description>My card</description>");
    ASSERT_NE(custom1, std::string::npos) << media;
    ASSERT_NE(mine, std::string::npos) << media;
    // The renamed card still follows Custom 1, so it kept its place in the printer's list.
    EXPECT_LT(custom1, mine);
}

}  // namespace
