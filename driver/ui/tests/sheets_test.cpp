// The preferences and properties sheets: what initialisation accepts, which pages it adds, the
// DEVMODE that reaches the caller, and the calls without a sheet.
#include "driverui/sheets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sheet_fixture.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

// Calls DocumentPropertySheets and DevicePropertySheets directly, with a RecordingHost in place of
// the real one, so no sheet is shown. A typical test fills a header, initialises through Init, and
// checks the return value, the last error, the recorded pages and UserData, which carries the
// driver's context from initialisation to destruction. A null info takes the path without a sheet,
// where the result is a size or a DEVMODE written to the caller's buffer. DEVMODEs stored on the
// queue beforehand steer what the driver starts from.
class SheetsTest : public SheetFixture {
protected:
    // Adds 64 bytes of 0xA5 behind the usable size so that an overrun shows. Guarded(8387) is 8451
    // bytes long, and out[8387] is the first that must keep its value.
    std::vector<BYTE> Guarded(DWORD size) { return std::vector<BYTE>(size + 64, 0xA5); }
    LONG Init(RecordingHost& host, DOCUMENTPROPERTYHEADER& h, PROPSHEETUI_INFO& info) {
        // info keeps pointers to both host and h, so both must live until the sheet is destroyed.
        info = host.Info(&h);
        return DocumentPropertySheets(&info, 0);
    }
    void Destroy(PROPSHEETUI_INFO& info) {
        info.Reason = PROPSHEETUI_REASON_DESTROY;
        DocumentPropertySheets(&info, 1);
    }
};

TEST_F(SheetsTest, UninitialisedLocalQueueOpensNoSheet) {
    // Removing this value undoes the first-use set-up that the fixture provides.
    ASSERT_EQ(DeletePrinterDataExW(printer_, const_cast<LPWSTR>(u"CORVIX_SETTING"),
                                   const_cast<LPWSTR>(u"Init")),
              static_cast<DWORD>(ERROR_SUCCESS));
    RecordingHost host;
    DOCUMENTPROPERTYHEADER h = Header(nullptr, nullptr, 0, 0);
    PROPSHEETUI_INFO info;
    // Cleared so that the error checked below can only come from this call.
    SetLastError(0);
    EXPECT_EQ(Init(host, h, info), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(host.templates.empty());
    EXPECT_EQ(info.UserData, 0u);
}

TEST_F(SheetsTest, PagesFollowTheRibbonAndThePrinterState) {
    // The queue's stored media type and the answer to Ping decide the pages. Going from 259 to 256
    // drops 1004 alone; a printer that is not ready leaves only 1006.
    struct Case {
        const char* name;
        DWORD mediaType;
        bool ready;
        std::vector<WORD> pages;
    } cases[] = {
        {"colour ribbon", 259, true, {1001, 1002, 1004, 1100, 1006}},
        {"ribbon without a black panel", 256, true, {1001, 1002, 1100, 1006}},
        {"printer not ready", 259, false, {1006}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _tagCorvixDevMode dm = StoredDevMode();
        dm.dmPublic.dmMediaType = c.mediaType;
        StoreDevMode(dm);
        // The length is given because the bytes contain zeros: built from the pointer alone, the
        // string would end after one byte.
        Answer(u"Ping", std::string("\x01\0\0\0", 4), c.ready ? TRUE : FALSE);
        RecordingHost host;
        DOCUMENTPROPERTYHEADER h = Header(nullptr, nullptr, 0, 0);
        PROPSHEETUI_INFO info;
        EXPECT_EQ(Init(host, h, info), 1);
        EXPECT_EQ(host.templates, c.pages);
        if (c.ready) {
            ASSERT_NE(info.UserData, 0u);
            auto* ctx = reinterpret_cast<DocumentSheetContext*>(info.UserData);
            // Unary plus passes a copy of the field, so the reference parameter of EXPECT_EQ does
            // not bind to the member itself.
            EXPECT_EQ(+ctx->DevMode.dmPublic.dmMediaType, c.mediaType);
            EXPECT_EQ(ctx->IsFrontSide, 1);
            EXPECT_EQ(host.contexts.back(), static_cast<LPARAM>(info.UserData));
        } else {
            // The lone page of a printer that is not ready carries a zero lParam, as no context is
            // handed out.
            EXPECT_EQ(info.UserData, 0u);
            EXPECT_EQ(host.contexts, std::vector<LPARAM>{0});
        }
        // Also runs without a context in the last case; UserData must stay zero.
        Destroy(info);
        EXPECT_EQ(info.UserData, 0u);
    }
}

TEST_F(SheetsTest, ShortInputDevModeRepairsTheQueueAndFails) {
    _tagCorvixDevMode stored = StoredDevMode();
    // Both the queue's DEVMODE and the input made from it claim 1000 bytes of driver data where
    // 8167 are expected.
    stored.dmPublic.dmDriverExtra = 1000;
    StoreDevMode(stored);
    // Exactly the 1220 bytes the header claims, so reading a whole 8387-byte DEVMODE would run
    // past the buffer.
    std::vector<BYTE> in(220 + 1000, 0);
    std::memcpy(in.data(), &stored, in.size());
    RecordingHost host;
    DOCUMENTPROPERTYHEADER h =
        Header(reinterpret_cast<PDEVMODEW>(in.data()), nullptr, 0, DM_IN_BUFFER);
    PROPSHEETUI_INFO info;
    SetLastError(0);
    EXPECT_EQ(Init(host, h, info), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The call fails, yet it leaves a mark: the queue's DEVMODE is back to 220 + 8167 = 8387
    // bytes.
    const _tagCorvixDevMode repaired = StoredDevMode();
    EXPECT_EQ(+repaired.dmPublic.dmSize, 220);
    EXPECT_EQ(+repaired.dmPublic.dmDriverExtra, 8167);
    EXPECT_EQ(info.UserData, 0u);
}

TEST_F(SheetsTest, OutputBufferSizeComesFromTheCallerAlone) {
    // A buffer of 100 bytes whose copied-in header claims the whole DEVMODE.
    std::vector<BYTE> out = Guarded(100);
    const _tagCorvixDevMode stored = StoredDevMode();
    // The first 100 bytes include dmSize at offset 68 and dmDriverExtra at offset 70, so the
    // buffer's own header speaks for 8387 bytes while cbOut says 100.
    std::memcpy(out.data(), &stored, 100);
    const std::vector<BYTE> before = out;
    RecordingHost host;
    DOCUMENTPROPERTYHEADER h =
        Header(nullptr, reinterpret_cast<PDEVMODEW>(out.data()), 100, DM_OUT_BUFFER);
    PROPSHEETUI_INFO info;
    SetLastError(0);
    EXPECT_EQ(Init(host, h, info), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The needed size replaces the 100 in the header, so the caller can allocate and try again.
    EXPECT_EQ(h.cbOut, 8387u);
    // Compares all 164 bytes: neither the short buffer nor the guard may change.
    EXPECT_EQ(out, before);
    EXPECT_EQ(info.UserData, 0u);

    // Without a sheet the same.
    DOCUMENTPROPERTYHEADER s =
        Header(nullptr, reinterpret_cast<PDEVMODEW>(out.data()), 100, DM_OUT_BUFFER);
    SetLastError(0);
    EXPECT_EQ(DocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&s)), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(s.cbOut, 8387u);
    EXPECT_EQ(out, before);
}

TEST_F(SheetsTest, FullOutputBufferGetsTheDevModeAtInitAndDestruction) {
    std::vector<BYTE> out = Guarded(8387);
    RecordingHost host;
    DOCUMENTPROPERTYHEADER h =
        Header(nullptr, reinterpret_cast<PDEVMODEW>(out.data()), 8387, DM_OUT_BUFFER);
    PROPSHEETUI_INFO info;
    ASSERT_EQ(Init(host, h, info), 1);
    auto* ctx = reinterpret_cast<DocumentSheetContext*>(info.UserData);
    ASSERT_NE(ctx, nullptr);
    // The context keeps the caller's pointer, so the buffer must stay valid until destruction.
    EXPECT_EQ(ctx->OutputDevMode, reinterpret_cast<_tagCorvixDevMode*>(out.data()));
    // The DEVMODE is already written at initialisation, before any page has been used.
    EXPECT_EQ(std::memcmp(out.data(), &ctx->DevMode, 8387), 0);
    ctx->DevMode.dmPublic.dmCopies = 7;  // a page's edit
    // Destruction copies the context's DEVMODE out again and ends the context, so ctx must not be
    // used below; the edit is read from out.
    Destroy(info);
    EXPECT_EQ(+reinterpret_cast<_tagCorvixDevMode*>(out.data())->dmPublic.dmCopies, 7);
    EXPECT_EQ(out[8387], 0xA5);
    EXPECT_EQ(info.Result, 1u);
}

TEST_F(SheetsTest, DestructionWithoutOutputFreesAndCopiesNothing) {
    std::vector<BYTE> out = Guarded(8387);
    RecordingHost host;
    // A buffer and its size are given, but fMode lacks DM_OUT_BUFFER, so the driver must leave the
    // buffer alone.
    DOCUMENTPROPERTYHEADER h = Header(nullptr, reinterpret_cast<PDEVMODEW>(out.data()), 8387, 0);
    PROPSHEETUI_INFO info;
    ASSERT_EQ(Init(host, h, info), 1);
    // Done by hand because Destroy drops the return value, which matters here.
    info.Reason = PROPSHEETUI_REASON_DESTROY;
    EXPECT_EQ(DocumentPropertySheets(&info, 1), 1);
    EXPECT_EQ(info.UserData, 0u);
    EXPECT_EQ(out, Guarded(8387));
    // A second destruction has no context.
    EXPECT_EQ(DocumentPropertySheets(&info, 1), -1);
}

TEST_F(SheetsTest, InfoHeaderNamesTheSheet) {
    DOCUMENTPROPERTYHEADER h = Header(nullptr, nullptr, 0, 0);
    RecordingHost host;
    PROPSHEETUI_INFO info = host.Info(&h);
    // No initialisation has run, so the title has to be available without a context.
    info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
    PROPSHEETUI_INFO_HEADER header{};
    EXPECT_EQ(DocumentPropertySheets(&info, reinterpret_cast<LPARAM>(&header)), 1);
    EXPECT_EQ(std::u16string(header.pTitle), u"Tarsen KWX Series Q Card Printer");
    EXPECT_EQ(header.Flags, 6);
    EXPECT_EQ(DocumentPropertySheets(&info, 0), -1);
    // Info sets the reason to initialisation, so this checks a start without a document header,
    // not another title request.
    PROPSHEETUI_INFO noHeader = host.Info(nullptr);
    EXPECT_EQ(DocumentPropertySheets(&noHeader, 0), -1);
}

TEST_F(SheetsTest, SheetlessCalls) {
    // Size only.
    DOCUMENTPROPERTYHEADER size = Header(nullptr, nullptr, 0, 0);
    EXPECT_EQ(DocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&size)), 8387);
    EXPECT_EQ(size.cbOut, 8387u);

    // An invalid input DEVMODE leaves the queue's DEVMODE unmerged.
    _tagCorvixDevMode in = StoredDevMode();
    in.dmPublic.dmCopies = 9;
    in.dmPublic.dmFields |= DM_ORIENTATION;
    // Neither portrait (1) nor landscape (2). The DM_ORIENTATION bit makes the field count, and
    // the 9 copies would show up in the output if anything were merged.
    in.dmPublic.dmOrientation = 5;
    std::vector<BYTE> out = Guarded(8387);
    DOCUMENTPROPERTYHEADER h = Header(&in.dmPublic, reinterpret_cast<PDEVMODEW>(out.data()), 8387,
                                      DM_IN_BUFFER | DM_OUT_BUFFER);
    // The call still succeeds: the bad input is set aside and the output equals the stored
    // DEVMODE.
    EXPECT_EQ(DocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&h)), 1);
    const _tagCorvixDevMode stored = StoredDevMode();
    EXPECT_EQ(std::memcmp(out.data(), &stored, 8387), 0);
    EXPECT_EQ(out[8387], 0xA5);

    // A valid one is merged.
    in.dmPublic.dmOrientation = 1;
    h = Header(&in.dmPublic, reinterpret_cast<PDEVMODEW>(out.data()), 8387,
               DM_IN_BUFFER | DM_OUT_BUFFER);
    EXPECT_EQ(DocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&h)), 1);
    EXPECT_EQ(+reinterpret_cast<_tagCorvixDevMode*>(out.data())->dmPublic.dmCopies, 9);

    // Only DM_IN_BUFFER without an input: access denied.
    DOCUMENTPROPERTYHEADER none =
        Header(nullptr, reinterpret_cast<PDEVMODEW>(out.data()), 8387, DM_IN_BUFFER);
    SetLastError(0);
    EXPECT_EQ(DocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&none)), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(SheetsTest, DevicePropertiesAddTheDevicePageOrAboutWhenNotReady) {
    for (bool ready : {true, false}) {
        SCOPED_TRACE(ready ? "ready" : "not ready");
        Answer(u"Ping", std::string("\x01\0\0\0", 4), ready ? TRUE : FALSE);
        DEVICEPROPERTYHEADER header{sizeof(DEVICEPROPERTYHEADER), 0, printer_, name_.data()};
        RecordingHost host;
        PROPSHEETUI_INFO info = host.Info(&header);
        EXPECT_EQ(DevicePropertySheets(&info, 0), 1);
        EXPECT_EQ(host.templates, std::vector<WORD>{static_cast<WORD>(ready ? 1008 : 1006)});
        EXPECT_EQ(info.UserData != 0, ready);
        info.Reason = PROPSHEETUI_REASON_SET_RESULT;
        // Setting a result needs the context, which exists only when the printer was ready.
        EXPECT_EQ(DevicePropertySheets(&info, 0), ready ? 1 : -1);
        info.Reason = PROPSHEETUI_REASON_DESTROY;
        // Succeeds even without a context, unlike the document sheet, whose second destruction
        // returns -1.
        EXPECT_EQ(DevicePropertySheets(&info, 0), 1);
        EXPECT_EQ(info.UserData, 0u);
    }
}

}  // namespace
