// The custom card settings dialog: its name and field rules, Set Config with the printer's
// reply, and a card saved to a file and loaded again.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/codepage.h"
#include "base/paths.h"
#include "driverui/cardtype.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "sheet_fixture.h"
#include "ui/commctrl.h"
#include "ui/uihost.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

// Control IDs of the dialog's fields and buttons. kSet applies the card and leaves the dialog
// open, unlike IDOK, which closes it on success.
constexpr int kName = 4101, kThickness = 4096, kInches = 4036, kTopSingle = 4114, kBotAdjust = 4119,
              kTopAdjust = 4118, kSpeedAdjust = 4111, kSet = 4002, kSave = 4326, kLoad = 4332;

// Makes a catalogue card with values inside the limits that Context sets. The caller owns it;
// Context puts it into the catalogue, whose entries are deleted by hand. The structure starts
// zeroed and strncpy stops one short, so a long description is cut but stays terminated.
Corvix::_CardInfo* NewCard(std::int32_t id, const char* description) {
    auto* c = new Corvix::_CardInfo{};
    c->type = id;
    std::strncpy(c->description, description, sizeof c->description - 1);
    c->thickness = 30.0f;
    c->transfer_temps.top_single.value = 150;
    c->transfer_temps.bot_single.value = 150;
    c->transfer_temps.top_double.value = 160;
    c->transfer_temps.bot_double.value = 160;
    c->transfer_speeds.input_single.value = 1.5f;
    c->transfer_speeds.output_single.value = 1.5f;
    c->transfer_speeds.input_double.value = 2.0f;
    c->transfer_speeds.output_double.value = 2.0f;
    return c;
}

// Builds the printer's 32-byte answer to Set Config: the error code sits at offsets 13 and 14, low
// byte first, and the rest is zero. For 1001, which is 0x03E9, byte 13 is 0xE9 and byte 14 is
// 0x03.
std::string SetConfigReply(WORD error) {
    std::string r(32, '\0');
    r[13] = static_cast<char>(error & 0xFF);
    r[14] = static_cast<char>(error >> 8);
    return r;
}

// Each test takes a context from Context, scripts the answers to message boxes, and passes Run a
// function that works the controls. Message boxes are recorded through the trace sink as they
// appear, so a test can compare their texts and order afterwards through Messages.
class CardDialogTest : public SheetFixture {
protected:
    void SetUp() override {
        SheetFixture::SetUp();
        corvix::ui::SetTraceSink([this](const std::string& line) {
            const std::string tag = "message box: ";
            // Searching backwards from position 0 can match at the start alone, so this is a
            // prefix test; other trace lines are ignored.
            if (line.rfind(tag, 0) == 0) {
                // The dialog's thread raises the boxes while the test's thread reads or clears the
                // list, so both sides take the lock.
                std::lock_guard lock(mu_);
                messages_.push_back(line.substr(tag.size()));
            }
        });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture and has to go before the fixture does.
        corvix::ui::SetTraceSink(nullptr);
        corvix::ui::SetScript("");
        if (info_.UserData) {
            info_.Reason = PROPSHEETUI_REASON_DESTROY;
            DocumentPropertySheets(&info_, 0);
        }
        SheetFixture::TearDown();
    }
    // A preferences context with both custom cards and a catalogue of three cards.
    DocumentSheetContext* Context(std::int32_t edited = 0) {
        // header_ and info_ are members because info_ refers to header_ and is used again for
        // DESTROY, long after this method has returned.
        header_ = Header(nullptr, nullptr, 0, 0);
        info_ = host_.Info(&header_);
        EXPECT_EQ(DocumentPropertySheets(&info_, 0), 1);
        auto* ctx = reinterpret_cast<DocumentSheetContext*>(info_.UserData);
        auto& cfg = ctx->Configuration;
        for (int i = 0; i < 2; ++i) {
            // Clears what INIT filled in, so the tests start from known values and don't depend on
            // what was read.
            cfg.cards[i] = {};
            cfg.cards[i].type = i;
            std::strcpy(cfg.cards[i].description, i == 0 ? "Custom 1" : "Custom 2");
            auto& t = cfg.cards[i].transfer_temps;
            // Lower limit 0, upper limit 200, current value 150.
            t.top_single = t.bot_single = t.top_double = t.bot_double = {0, 200, 150};
            auto& v = cfg.cards[i].transfer_speeds;
            v.input_single = v.output_single = v.input_double = v.output_double = {0.5f, 5, 1};
        }
        for (auto* t : {&cfg.transfer_settings.transfer_temps.top_single,
                        &cfg.transfer_settings.transfer_temps.bot_single,
                        &cfg.transfer_settings.transfer_temps.top_double,
                        &cfg.transfer_settings.transfer_temps.bot_double})
            *t = {0, 200, 150};
        for (auto* s : {&cfg.transfer_settings.transfer_speeds.input_single,
                        &cfg.transfer_settings.transfer_speeds.output_single,
                        &cfg.transfer_settings.transfer_speeds.input_double,
                        &cfg.transfer_settings.transfer_speeds.output_double})
            *s = {0.5f, 5.0f, 1.0f};
        cfg.cards[0].laminator_adjustments = {{-10, 10, 0}, {-10, 10, 0}, {-1.0f, 1.0f, 0.0f}};
        // A top laminate without a bottom one: this is what makes the dialog enable one adjustment
        // field and disable the other.
        cfg.lamination.top_laminate.present = 1;
        cfg.lamination.bottom_laminate.present = 0;
        // The vector holds plain pointers, so clearing it alone would leak the cards.
        for (auto* c : *ctx->MediaInfo->cards)
            delete c;
        ctx->MediaInfo->cards->clear();
        // The first two entries match cards 0 and 1 of the configuration in index, type and name;
        // index 2 exists in the catalogue alone and stands for a card the user can't edit.
        ctx->MediaInfo->cards->push_back(NewCard(0, "Custom 1"));
        ctx->MediaInfo->cards->push_back(NewCard(1, "Custom 2"));
        ctx->MediaInfo->cards->push_back(NewCard(2, "PVC,HICO"));
        ctx->SelectedCardIndex = edited;
        const std::u16string name = edited == 2   ? u"PVC,HICO"
                                    : edited == 0 ? u"Custom 1"
                                                  : u"Custom 2";
        std::memset(ctx->CardTypeName, 0, sizeof ctx->CardTypeName);
        // Copies the characters without a terminator, 16 bytes for the eight of "Custom 1"; the
        // memset above supplies the ending zero.
        std::memcpy(ctx->CardTypeName, name.c_str(), name.size() * 2);
        return ctx;
    }
    // Runs dialog 1003; `act` plays the user; the dialog is cancelled when still open.
    INT_PTR Run(DocumentSheetContext* ctx, const std::function<void(HWND)>& act) {
        // Stays -5 when the dialog gives no result, which differs from both IDOK and IDCANCEL.
        INT_PTR result = -5;
        // The modal call needs a thread of its own, as it returns when the dialog closes and act
        // has to run before that.
        std::thread t([ctx, &result] {
            result = DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(kCardTypeTemplate), nullptr,
                                     &CardTypeDialogProc, reinterpret_cast<LPARAM>(ctx));
        });
        HWND dlg = corvix::ui::WaitForDialog(kCardTypeTemplate, 10000);
        EXPECT_NE(dlg, nullptr);
        if (dlg != nullptr) {
            // Returns once the dialog's thread answers, so act finds a dialog that handles
            // messages.
            SendMessageW(dlg, WM_NULL, 0, 0);
            act(dlg);
            // Because of this cancel, a test sees IDCANCEL whenever its own clicks did not close
            // the dialog.
            if (IsWindow(dlg))
                PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        }
        t.join();
        return result;
    }
    // Script rules that answer `n` message boxes.
    void AnswerMessages(int n) {
        std::string rules = "dialog 1003: wait 1\n";
        // One rule for each box; rules left over do no harm.
        for (int i = 0; i < n; ++i)
            rules += "message *: press 1\n";
        corvix::ui::SetScript(rules);
    }
    std::vector<std::string> Messages() {
        // Returns a copy made under the lock, so the caller can go through it while the sink stays
        // active.
        std::lock_guard lock(mu_);
        return messages_;
    }
    // Resource text in UTF-8, the form in which the trace reports a box, so the two can be
    // compared directly.
    static std::string Text(UINT id) { return corvix::Utf16ToUtf8(ResString(id)); }
    static void Click(HWND dlg, int id) {
        corvix::ui::UserClick(GetDlgItem(dlg, id));
        // Waits until the dialog's thread has worked through the click, so the caller can read the
        // controls straight away.
        SendMessageW(dlg, WM_NULL, 0, 0);
    }
    static void Type(HWND dlg, int id, const std::u16string& text) {
        corvix::ui::UserType(GetDlgItem(dlg, id), text);
        SendMessageW(dlg, WM_NULL, 0, 0);
    }

    RecordingHost host_;
    DOCUMENTPROPERTYHEADER header_{};
    PROPSHEETUI_INFO info_{};
    std::mutex mu_;
    std::vector<std::string> messages_;
};

TEST(CardRules, NamesAndThickness) {
    EXPECT_TRUE(IsAllowedCardName("Card 1 (PVC)"));
    // Refused are the empty name, characters with a meaning in XML, a tab, and bytes outside
    // ASCII; the allowed name above shows that spaces and brackets pass.
    for (const char* bad : {"", "A&B", "say \"hi\"", "it's", "<b>", "tab\there", "\xe9t\xe9"})
        EXPECT_FALSE(IsAllowedCardName(bad)) << bad;
    struct Case {
        const char16_t* text;
        bool inches;
        bool ok;
        float value;
    } cases[] = {
        {u"0.255", true, true, 255.0f}, {u"0.256", true, false, 0}, {u"0", true, false, 0},
        {u"30", false, true, 30.0f},    {u"0", false, false, 0},    {u"256", false, false, 0},
        {u"abc", false, false, 0},
    };
    // The value comes out in thousandths of an inch and must lie above 0 and not exceed 255. In
    // inches 0.255 gives 255 and 0.256 is one too many; without the inches flag 30 stays 30.
    for (const Case& c : cases) {
        float v = -1;
        EXPECT_EQ(ParseThickness(c.text, c.inches, &v), c.ok) << corvix::Utf16ToUtf8(c.text);
        if (c.ok) {
            // Checked for accepted text alone; what a refusal leaves in v is not laid down here.
            EXPECT_FLOAT_EQ(v, c.value);
        }
    }
}

TEST_F(CardDialogTest, NameRulesRefuseWithTheirMessages) {
    Answer(u"Set Config", SetConfigReply(0));
    struct Case {
        const char16_t* name;
        UINT message;  // 0: accepted
    } cases[] = {
        {u"A&B", 1512},      {u"   ", 1512},      {u"custom 2", 1513},
        {u"CUSTOM 2", 1513}, {u"PVC,HICO", 1513}, {u"Custom 1", 0},
    };
    // Card 0 is being edited, so its own name "Custom 1" is no duplicate. The other custom card
    // clashes whatever the case of the letters, and so does a catalogue name; a name of blanks
    // gets the same message as a forbidden character.
    for (const Case& c : cases) {
        DocumentSheetContext* ctx = Context(0);
        AnswerMessages(1);
        {
            // The list outlives a round, so it is emptied to let each case count its own boxes.
            std::lock_guard lock(mu_);
            messages_.clear();
        }
        const INT_PTR r = Run(ctx, [&](HWND dlg) {
            Type(dlg, kName, c.name);
            Click(dlg, IDOK);
        });
        const auto m = Messages();
        if (c.message == 0) {
            EXPECT_EQ(r, IDOK) << corvix::Utf16ToUtf8(c.name);
            EXPECT_TRUE(m.empty());
        } else {
            // The refusal kept the dialog open and Run cancelled it.
            EXPECT_EQ(r, IDCANCEL) << corvix::Utf16ToUtf8(c.name);
            ASSERT_EQ(m.size(), 1u) << corvix::Utf16ToUtf8(c.name);
            EXPECT_EQ(m[0], Text(c.message));
        }
        info_.Reason = PROPSHEETUI_REASON_DESTROY;
        DocumentPropertySheets(&info_, 0);
        // Marks the sheets as gone; otherwise TearDown would destroy the last round's context a
        // second time.
        info_.UserData = 0;
    }
}

TEST_F(CardDialogTest, FieldsAreCheckedAndSetConfigSendsTheCard) {
    Answer(u"Set Config", SetConfigReply(0));
    DocumentSheetContext* ctx = Context(0);
    // Must be set before Run, since the state of the fields is checked as soon as the dialog is
    // open.
    ctx->LaminatorType = 1;
    AnswerMessages(3);
    Run(ctx, [&](HWND dlg) {
        // A laminator disables the thickness field; a top laminate alone its bottom adjustment.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, kThickness)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, kBotAdjust)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, kTopAdjust)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, kSpeedAdjust)));
        // The tooltip is put together from two resource strings and the field's limits, here 0 and
        // 200.
        EXPECT_EQ(corvix::ui::ToolTipOf(GetDlgItem(dlg, kTopSingle)),
                  ResString(182) + u" 0 " + ResString(198) + u" 200");
        Type(dlg, kTopSingle, u"0");  // zero is refused even with a minimum of 0
        // The first of three attempts to set the card; it ends in a message and sends nothing.
        Click(dlg, kSet);
        Type(dlg, kTopSingle, u"170");
        Click(dlg, kInches);
        WCHAR t[32] = {};
        GetDlgItemTextW(dlg, kThickness, t, 32);
        // Switching the unit converts the text: 30 thousandths become 0.030, with three decimals.
        EXPECT_EQ(std::u16string(t), u"0.030");
        // The thickness is checked although its field was disabled at the start: 0.256 inch is 256
        // thousandths, one above the limit, and brings the second message.
        SetDlgItemTextW(dlg, kThickness, u"0.256");
        Click(dlg, kSet);
        SetDlgItemTextW(dlg, kThickness, u"0.255");
        Type(dlg, kName, u"My card");
        // All fields are valid now, so this attempt reaches the printer. The dialog stays open and
        // Run cancels it, which does not undo the card that was set.
        Click(dlg, kSet);
    });
    const auto m = Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], Text(202));
    EXPECT_EQ(m[1], Text(202));
    std::vector<BYTE> sent(8192);
    DWORD type = 0, got = 0;
    // The test reads back the request data that was sent under this name.
    ASSERT_EQ(GetPrinterDataExW(printer_, const_cast<LPWSTR>(u"CORVIX_SETTING"),
                                const_cast<LPWSTR>(u"Set Config"), &type, sent.data(),
                                static_cast<DWORD>(sent.size()), &got),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    sent.resize(got);
    ASSERT_FALSE(sent.empty());
    // The request ends with a zero byte, which is left off when the text is built below.
    EXPECT_EQ(sent.back(), 0);
    const std::string text(sent.begin(), sent.end() - 1);
    EXPECT_NE(text.find("My card"), std::string::npos) << text;
    EXPECT_NE(text.find("<cards>"), std::string::npos) << text;
    EXPECT_EQ(text.find("Custom 2"), std::string::npos) << text;  // only the edited card
    // One request for three clicks: the two refused ones were stopped before the printer was
    // asked.
    EXPECT_EQ(Asked(u"Set Config"), 1);
    EXPECT_STREQ(ctx->Configuration.cards[0].description, "My card");
    EXPECT_FLOAT_EQ(ctx->Configuration.cards[0].thickness, 255.0f);
    EXPECT_EQ(ctx->Configuration.cards[0].transfer_temps.top_single.value, 170);
    // After the printer accepts, the catalogue entry has to follow the configuration, or the two
    // would show different names for one card.
    const Corvix::_CardInfo* card = (*ctx->MediaInfo->cards)[0];
    EXPECT_STREQ(card->description, "My card");
    EXPECT_FLOAT_EQ(card->thickness, 255.0f);
}

TEST_F(CardDialogTest, RefusedSetConfigKeepsTheDialogWithTheMessage) {
    // A code other than zero means the printer refused; the name itself is valid, so message 1514
    // comes from the reply.
    Answer(u"Set Config", SetConfigReply(1001));
    DocumentSheetContext* ctx = Context(1);
    AnswerMessages(1);
    const INT_PTR r = Run(ctx, [&](HWND dlg) { Click(dlg, IDOK); });
    EXPECT_EQ(r, IDCANCEL);
    const auto m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], Text(1514));
}

TEST_F(CardDialogTest, CatalogueCardIsReadOnly) {
    // Index 2 is the catalogue card. With name and OK disabled the one way out is the cancel
    // button, which carries text 488 here.
    DocumentSheetContext* ctx = Context(2);
    Run(ctx, [&](HWND dlg) {
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, kName)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDOK)));
        WCHAR t[32] = {};
        GetDlgItemTextW(dlg, IDCANCEL, t, 32);
        EXPECT_EQ(std::u16string(t), ResString(488));
    });
}

TEST_F(CardDialogTest, SavedCardLoadsIntoTheSameCard) {
    const std::filesystem::path dir = root_ / "cards";
    std::filesystem::create_directories(dir);
    const std::string file = corvix::Utf16ToUtf8(corvix::ToWindowsPath(dir / "card.xml"));
    const std::string empty = corvix::Utf16ToUtf8(corvix::ToWindowsPath(dir / "empty.xml"));
    const std::string other = corvix::Utf16ToUtf8(corvix::ToWindowsPath(dir / "other.xml"));
    // Creates a file of no bytes, which the second load has to refuse.
    std::ofstream(dir / "empty.xml").close();
    DocumentSheetContext* ctx = Context(0);
    // The rules follow the order of the clicks: save and its message, a load and its message, then
    // the load of the empty file and its message.
    corvix::ui::SetScript("dialog 1003: wait 1\nfile save: choose " + file +
                          "\nmessage *: press 1\nfile open: choose " + file +
                          "\nmessage *: press 1\nfile open: choose " + empty +
                          "\nmessage *: press 1\n");
    Run(ctx, [&](HWND dlg) {
        Type(dlg, kTopSingle, u"123");
        Click(dlg, kSave);
        // Overwrites the saved 123, so finding 123 again after the load shows that it came from
        // the file.
        Type(dlg, kTopSingle, u"150");
        Click(dlg, kLoad);
        WCHAR t[32] = {};
        GetDlgItemTextW(dlg, kTopSingle, t, 32);
        EXPECT_EQ(std::u16string(t), u"123");
        Click(dlg, kLoad);
    });
    auto m = Messages();
    // In order: saved, loaded, and the refusal of the empty file.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], Text(1511));
    EXPECT_EQ(m[1], Text(1509));
    EXPECT_EQ(m[2], Text(1507));
    // The saved card is of type 0: the second custom card finds none of its own.
    {
        std::lock_guard lock(mu_);
        messages_.clear();
    }
    std::filesystem::copy_file(dir / "card.xml", dir / "other.xml");
    // Context fills info_ anew, so the first set of sheets has to be destroyed before its context
    // is lost.
    info_.Reason = PROPSHEETUI_REASON_DESTROY;
    DocumentPropertySheets(&info_, 0);
    info_.UserData = 0;
    ctx = Context(1);
    corvix::ui::SetScript("dialog 1003: wait 1\nfile open: choose " + other +
                          "\nmessage *: press 1\n");
    Run(ctx, [&](HWND dlg) { Click(dlg, kLoad); });
    m = Messages();
    ASSERT_EQ(m.size(), 1u);
    // Card 1 is edited and the file holds a card of type 0. The file itself is readable, so the
    // message differs from the one for the empty file.
    EXPECT_EQ(m[0], Text(1506));
}

}  // namespace
