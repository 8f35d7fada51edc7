// The device page of the printer's properties: identity, media, counters, security options
// and state, refreshed every 5000 ms; an animation while the printer prints; the media details
// dialog and the maintenance toolbox.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/format.h"
#include "base/handle.h"
#include "base/process.h"
#include "base/sync.h"
#include "driverui/folding.h"
#include "driverui/gifanim.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "driverui/queries.h"
#include "driverui/uilog.h"
#include "pageglue.h"
#include "printer/printerdata.h"
#include "printer/queries.h"
#include "qvj/exports.h"
#include "qvj/identity.h"
#include "qvj/status.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "ui/commctrl.h"
#include "ui/surface.h"
#include "ui/uihost.h"

namespace corvix::driverui {
namespace {

// The first timer belongs to the page, the second to the media details dialog. The page's timer is
// stopped while the dialog is open, so the two do not query side by side.
constexpr UINT_PTR kRefreshTimer = 17, kDetailsTimer = 19;
constexpr UINT kRefreshMs = 5000;
constexpr int kPicture = 4195;
constexpr int kPrintingState = 6;
constexpr DWORD kStatusCapacity = 65536;

// Indexed by the general printer state, 0 to 18. ShowState's range test must change with the
// length of this table.
const UINT kStateNames[] = {781, 62,  782, 783, 32,  784, 670, 785, 786, 787,
                            788, 789, 790, 791, 797, 792, 793, 794, 795};

// A field that fills its whole array may have no terminator, so the length is bounded by the array
// size.
std::u16string Text(const char* field, std::size_t size) {
    return corvix::Utf8ToUtf16(std::string(field, strnlen(field, size)));
}

// Reads exactly six bytes.
std::u16string Mac(const unsigned char* a) {
    return corvix::FormatW(u"%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

std::u16string Dotted(ULONG address) {
    // Stored in network byte order.
    const BYTE* b = reinterpret_cast<const BYTE*>(&address);
    return corvix::FormatW(u"%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// State of one page, shared by the window's thread and the animation thread that runs Play. The
// queries fill identity, job, counts, security and the sheet's context, and the Show methods copy
// these to the controls. The two threads signal each other through animationWindow, running and
// event. The GIF data pointer, its size and pictureRect are set before the thread starts, after
// any earlier thread has been joined.
struct DevicePage {
    HWND hwnd = nullptr;
    DeviceSheetContext* ctx = nullptr;
    // Doubles as the stop signal: Play goes on while it is set and ends once StopAnimation clears
    // it.
    std::atomic<HWND> animationWindow{nullptr};
    GifAnimation gif;
    // Wakes Play out of a frame delay or a pause.
    HANDLE event = nullptr;
    const BYTE* gifData = nullptr;
    std::size_t gifSize = 0;
    int waitForDelay = 1;
    // The print state the page last acted on. Refresh starts, stops or redraws only when the new
    // state differs from it.
    int lastState = 7;
    // Activate starts a timer only when this is zero.
    UINT_PTR timer = 0;
    // Bits 0, 1 and 2 are the three security options in the order ShowSecurity lists them; bit 2
    // also chooses the still picture.
    BYTE security = 0;
    Corvix::QVJobStatus job{};
    Corvix::QVCardCount counts{};
    Corvix::QVPrinterInfo identity{};
    // Set to 1 before the thread starts and cleared by the thread itself near its end, so that
    // StopAnimation can wait without blocking in join.
    std::atomic<int> running{0};
    std::thread thread;
    RECT pictureRect{0, 0, 0, 0};

    std::u16string printer() { return PrinterNameOf(ctx->PrinterHandle); }
    bool hasLaminator() const { return ctx->Capabilities.laminator != 0; }

    // A handle of the page's own for one query.
    struct Queue {
        HANDLE h = nullptr;
        // An empty name leaves the handle null without an open. Every user tests h before asking
        // anything, and the destructor closes it on each way out.
        explicit Queue(const std::u16string& name)
            : h(name.empty() ? nullptr : corvix::printer::OpenPrinterAnyAccess(name.c_str())) {}
        ~Queue() {
            if (h)
                ClosePrinter(h);
        }
    };

    // Sends one named request and returns the answer as zero-terminated text. On failure neither
    // text nor the byte count is touched.
    bool Ask(HANDLE h, const WCHAR* request, DWORD capacity, std::vector<WCHAR>& text,
             DWORD* bytes = nullptr) {
        std::vector<BYTE> buf(capacity);
        DWORD got = 0;
        if (!corvix::printer::GetMonitorData(h, request, buf.data(), capacity, &got))
            return false;
        // The reported length may exceed the buffer; without this limit the copy below would read
        // past its end.
        got = std::min(got, capacity);
        if (bytes)
            *bytes = got;
        // Whole characters only, plus a zero: an answer of 7 bytes gives 3 characters and a size
        // of 4. The parsers are handed that size, so their count includes the zero.
        text.assign(got / 2 + 1, 0);
        std::memcpy(text.data(), buf.data(), got / 2 * 2);
        return true;
    }
    // True only when at least four bytes arrived; the caller must not use the value otherwise.
    bool AskDword(HANDLE h, const WCHAR* request, DWORD* value) {
        DWORD got = 0;
        return corvix::printer::GetMonitorData(h, request, reinterpret_cast<BYTE*>(value),
                                               sizeof *value, &got) &&
               got >= sizeof *value;
    }
    // Chooses which report the next "Get Status" request returns, so it has to come just before
    // that request. This page uses 0 for security, 2 for the job, 6 for media and 8 for card
    // counts.
    void SelectStatus(HANDLE h, DWORD kind) {
        SetPrinterDataExW(h, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                          const_cast<LPWSTR>(u"Get Status"), REG_DWORD,
                          reinterpret_cast<LPBYTE>(&kind), sizeof kind);
    }

    // Asks the printer first. For a local queue a fresh answer is also cached, and the cached copy
    // is used when the printer gives none.
    void QueryIdentity() {
        Queue q(printer());
        if (!q.h)
            return;
        std::vector<WCHAR> text;
        if (Ask(q.h, u"Get Printer ID", 4096, text)) {
            Corvix::QVSensorParser parser;
            parser.ParsePrinterInfo(*text.data(), static_cast<int>(text.size()), identity);
            if (corvix::printer::IsLocalQueue(q.h))
                corvix::printer::SetCachedPrinterData(q.h, u"PrinterID",
                                                      reinterpret_cast<const BYTE*>(&identity),
                                                      sizeof identity, FALSE);
        } else {
            // Only a record of exactly the structure's size is accepted; anything else leaves
            // identity as it was.
            std::vector<BYTE> buf(sizeof identity + 1);
            DWORD got = 0;
            if (corvix::printer::GetCachedPrinterData(q.h, u"PrinterID", buf.data(),
                                                      static_cast<DWORD>(buf.size()), &got) &&
                got == sizeof identity)
                std::memcpy(&identity, buf.data(), sizeof identity);
        }
        // Runs after both branches, so the serial number may come from the printer or from the
        // cache.
        StoreSerialNumber(q.h, identity.printer_serial);
    }

    // For a local queue the action id is first copied to the settings key; if that write fails,
    // job is left as it was and no status is read.
    void QueryJob() {
        Queue q(printer());
        if (!q.h)
            return;
        DWORD action = 0;
        if (AskDword(q.h, u"Get ActionID", &action) && corvix::printer::IsLocalQueue(q.h)) {
            if (SetPrinterDataExW(q.h, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                                  const_cast<LPWSTR>(u"ActionID"), REG_DWORD,
                                  reinterpret_cast<LPBYTE>(&action),
                                  sizeof action) != ERROR_SUCCESS)
                return;
        }
        SelectStatus(q.h, 2);
        std::vector<WCHAR> text;
        // Set before the request, so that a failed read cannot leave an old kPrintingState behind
        // and make the page look as if it were printing.
        job.print_state = static_cast<decltype(job.print_state)>(-1);
        if (Ask(q.h, u"Get Status", kStatusCapacity, text))
            Corvix::QVStatusXML().ParseJobStatus(*text.data(), static_cast<int>(text.size()), job);
    }

    // Without an answer the earlier counts stay.
    void QueryCounts() {
        Queue q(printer());
        if (!q.h)
            return;
        SelectStatus(q.h, 8);
        std::vector<WCHAR> text;
        if (Ask(q.h, u"Get Status", kStatusCapacity, text))
            Corvix::QVStatusXML().ParseCardCount(*text.data(), static_cast<int>(text.size()),
                                                 counts);
    }

    // Fills ctx->Media, which the details dialog reads as well. With useCache the printer is not
    // asked at all.
    void QueryMedia(bool useCache) {
        Queue q(printer());
        if (!q.h)
            return;
        std::vector<WCHAR> text;
        bool parsed = false;
        if (!useCache) {
            SelectStatus(q.h, 6);
            if (Ask(q.h, u"Get Status", kStatusCapacity, text)) {
                parsed = Corvix::QVStatusXML().ParseMediaStatus(
                             *text.data(), static_cast<int>(text.size()), ctx->Media, true) != 0;
                if (parsed && corvix::printer::IsLocalQueue(q.h))
                    corvix::printer::SetCachedPrinterData(
                        q.h, u"MediaStatus", reinterpret_cast<const BYTE*>(&ctx->Media),
                        sizeof ctx->Media, FALSE);
            }
        }
        // Reached when the cache was asked for and also when the live read or its parsing failed.
        // If the cache has no record of the right size either, ctx->Media is not overwritten from
        // it.
        if (!parsed) {
            std::vector<BYTE> buf(sizeof ctx->Media + 1);
            DWORD got = 0;
            if (corvix::printer::GetCachedPrinterData(q.h, u"MediaStatus", buf.data(),
                                                      static_cast<DWORD>(buf.size()), &got) &&
                got == sizeof ctx->Media)
                std::memcpy(&ctx->Media, buf.data(), sizeof ctx->Media);
        }
    }

    // This report is read as raw bytes, not text, hence the direct call in place of Ask. Fewer
    // than 32 bytes are ignored and the earlier flags stay.
    void QuerySecurity() {
        Queue q(printer());
        if (!q.h)
            return;
        SelectStatus(q.h, 0);
        std::vector<BYTE> buf(kStatusCapacity);
        DWORD got = 0;
        if (!corvix::printer::GetMonitorData(q.h, u"Get Status", buf.data(), kStatusCapacity,
                                             &got) ||
            got < 32)
            return;
        const BYTE flags = buf[12];
        // Moves bits 6, 7 and 4 to bits 0, 1 and 2. Flags of 0x90 have bits 7 and 4 set, which
        // gives 2 + 4 = 6: the first option off, the other two on.
        security = static_cast<BYTE>(((flags >> 6) & 1) | (((flags >> 7) & 1) << 1) |
                                     (((flags >> 4) & 1) << 2));
    }

    // Changes print_state only on success. Refresh zeroes job beforehand, so there a failed
    // request leaves state 0.
    void QueryPrintState() {
        Queue q(printer());
        DWORD state = 0;
        if (q.h && AskDword(q.h, u"GetJobStatus", &state))
            job.print_state = static_cast<decltype(job.print_state)>(state);
    }

    int QueryGeneralState() {
        Queue q(printer());
        Corvix::QVGeneralStatus status{};
        // Lies outside the named states 0 to 18, so if nothing can be read ShowState falls back to
        // string 796.
        status.printer_state = static_cast<decltype(status.printer_state)>(21);
        std::vector<WCHAR> text;
        DWORD bytes = 0;
        // Two bytes or fewer hold at most one character, which is not worth parsing.
        if (q.h && Ask(q.h, u"GetStatusGeneral", 8192, text, &bytes) && bytes > 2)
            GetStatusGeneral(&status, text.data());
        return static_cast<int>(status.printer_state);
    }

    // Reads the configuration from the cache or the printer, as IsPrinterReady decides. The
    // argument only marks the call in the log.
    void ReadConfiguration(const char* when) {
        UiLog("Calling IsPrinterReady%s", when);
        BYTE notReady = 0, useCache = 0;
        const std::u16string name = printer();
        IsPrinterReady(&notReady, name.c_str(), FALSE, &useCache);
        QueryConfiguration(ctx->PrinterHandle, &ctx->Configuration, useCache != 0);
        // A cached record with an invalid ribbon kind is not used: the configuration is read once
        // more, this time from the printer.
        if (useCache && !IsRibbonKindValid(ctx->Configuration.ribbon.ribbon_kind)) {
            UiLog(
                "Media type %d reported by cached configuration is not valid. Rereading from "
                "printer...",
                static_cast<int>(ctx->Configuration.ribbon.ribbon_kind));
            QueryConfiguration(ctx->PrinterHandle, &ctx->Configuration, false);
        }
        // Keeps IsPrinterReady's choice, even after a forced reread, for the QueryMedia call in
        // Refresh. ReadConfiguration must therefore run before that call.
        cacheDecision = useCache;
    }
    BYTE cacheDecision = 0;

    void Set(int id, const std::u16string& text) { SetDlgItemTextW(hwnd, id, text.c_str()); }
    void SetNumber(int id, long long v) { Set(id, corvix::FormatW(u"%lld", v)); }
    // Greys out a field together with its label and blanks its text when the printer lacks the
    // part, so no stale value stays visible.
    void SetOrDisable(int id, int label, bool have, const std::u16string& text) {
        Set(id, have ? text : u"");
        EnableItem(hwnd, id, have);
        EnableItem(hwnd, label, have);
    }

    // Holds the values that change with use, apart from the states, so that Refresh can rewrite
    // them without a full Fill.
    void ShowMedia() {
        Set(4164, Text(ctx->Media.ribbon.description, sizeof ctx->Media.ribbon.description));
        SetNumber(4159, ctx->Media.ribbon.panels_remaining);
        SetNumber(4160, ctx->Media.film.panels_remaining);
        SetNumber(4092, counts.total_cards_done);
        SetOrDisable(4094, 4296, hasLaminator(),
                     corvix::FormatW(u"%d", counts.laminator_cards_laminated));
    }

    void ShowSecurity() {
        // The order matters: control i shows bit i of security, with string 1 for set and string
        // 35 for clear.
        const int ids[3] = {4158, 4091, 4161};
        for (int i = 0; i < 3; ++i)
            Set(ids[i], ResString((security >> i) & 1 ? 1 : 35));
    }

    void ShowState(int state) {
        const UINT id = state >= 0 && state <= 18 ? kStateNames[state] : 796;
        Set(4202, ResString(id));
    }

    // Writes every field from what the queries have already stored, so Init runs them first. Only
    // the general state is asked for here, at the end.
    void Fill() {
        Set(4143, Text(identity.printer_model, sizeof identity.printer_model));
        Set(4139, corvix::printer::FormatSerialNumber(identity.printer_serial));
        SetOrDisable(4140, 4306, hasLaminator(),
                     corvix::printer::FormatSerialNumber(identity.laminator_serial));
        Set(4198, Mac(identity.physical_address));
        Set(4098, Mac(identity.wireless_physical_address));
        Set(4093, kReleaseIdentifier);
        Set(4194, Dotted(ctx->Configuration.ethernet.ip_address));
        Set(4097, Dotted(ctx->Configuration.wireless.ip_address));
        Set(4131, Text(identity.firmware_version, sizeof identity.firmware_version));
        Set(4133, Text(identity.hcb_fw_version, sizeof identity.hcb_fw_version));
        Set(4134, Text(identity.mab_fw_version, sizeof identity.mab_fw_version));
        SetOrDisable(4132, 4302, hasLaminator(),
                     Text(identity.laminator_fw_version, sizeof identity.laminator_fw_version));
        SetOrDisable(4135, 4304, hasLaminator(),
                     Text(identity.lam_mab_fw_version, sizeof identity.lam_mab_fw_version));
        Set(4096, ResString(ctx->Capabilities.print_type == 2 ? 14 : 176));
        Set(4090, corvix::FormatW(u"%d KB", static_cast<int>(ctx->Capabilities.ram)));
        Set(4157, corvix::FormatW(u"%lld KB", static_cast<long long>(ctx->Capabilities.flash)));
        if (!hasLaminator()) {
            const std::u16string none = ResString(292);
            // Falls back to a fixed word when the resource string cannot be loaded.
            Set(4095, none.empty() ? u"None" : none);
        } else {
            Set(4095, static_cast<int>(ctx->Capabilities.laminator_type) == 2 ? u"Dual sided"
                                                                              : u"Single sided");
        }
        ShowMedia();
        ShowSecurity();
        ShowState(QueryGeneralState());
    }

    void Init() {
        // One unnamed event per page: two pages never cut each other's delays short.
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ReadConfiguration("5");
        QueryIdentity();
        QueryJob();
        QueryCounts();
        // Passes false so that the page opens with media read from the printer, whatever
        // ReadConfiguration decided about the cache.
        QueryMedia(false);
        QuerySecurity();
        Fill();
        // Init does not start the animation. If the printer is already printing, Activate sees
        // this state and starts it when the page is shown.
        lastState = static_cast<int>(job.print_state);
        timer = SetTimer(hwnd, kRefreshTimer, kRefreshMs, nullptr);
        // The picture is drawn on the page's surface; later changes repaint it.
        if (HDC dc = GetDC(hwnd)) {
            DrawPicture(dc);
            ReleaseDC(hwnd, dc);
        }
    }

    RECT PictureRect() { return ItemRect(hwnd, kPicture); }

    // Ends the animation thread and returns only when it is gone. It also works when no thread is
    // running.
    void StopAnimation() {
        // Cleared before the event is set. In the other order the thread could wake, still find a
        // window and go into its next delay.
        animationWindow = nullptr;
        if (event)
            SetEvent(event);
        // The thread may be painting through this window: serve its messages until it ends.
        corvix::ui::ServeSentUntil([this] { return running.load() == 0; });
        // Play clears running as nearly its last act, so join has little left to wait for. Joining
        // earlier could deadlock, since the thread's UpdateWindow needs this thread to paint.
        if (thread.joinable())
            thread.join();
    }

    void StartAnimation() {
        // A finished thread stays joinable, and assigning to a joinable std::thread ends the
        // program, so the old one is always joined first.
        if (running.load() || thread.joinable())
            StopAnimation();
        const corvix::ResourceBytes res =
            corvix::FindResourceBytes(ResModule(), MAKEINTRESOURCEW(1082), u"GIF1");
        gifData = static_cast<const BYTE*>(res.data);
        gifSize = res.size;
        // Without the resource no thread starts, and running stays 0.
        if (gifData == nullptr)
            return;
        // Worked out here, on the window's own thread, so that Play only has to read it.
        pictureRect = PictureRect();
        // Both values must be set before the thread starts: Play would leave at once on a null
        // window, and StopAnimation would not wait while running was 0.
        animationWindow = hwnd;
        running = 1;
        thread = std::thread([this] { Play(); });
    }

    void Play();

    // Runs on each timer tick. ReadConfiguration comes first because it decides whether QueryMedia
    // may use the cache.
    void Refresh() {
        std::memset(&job, 0, sizeof job);
        ReadConfiguration("6");
        QueryPrintState();
        QueryMedia(cacheDecision != 0);
        QueryCounts();
        ShowMedia();
        QuerySecurity();
        ShowSecurity();
        ShowState(QueryGeneralState());
        const int state = static_cast<int>(job.print_state);
        // Only a change of state touches the picture, so a running animation is not restarted
        // every five seconds.
        if (state != lastState) {
            if (running.load() || thread.joinable())
                StopAnimation();
            lastState = state;
            if (state == kPrintingState)
                StartAnimation();
            // Any change of state may need a different picture, so the area is erased and redrawn
            // even when no animation is involved.
            RECT r = PictureRect();
            InvalidateRect(hwnd, &r, TRUE);
        }
    }

    // BeginPaint marks the area as drawn; without it Windows would keep sending WM_PAINT.
    void Paint() {
        PAINTSTRUCT ps{};
        if (HDC dc = BeginPaint(hwnd, &ps)) {
            DrawPicture(dc);
            EndPaint(hwnd, &ps);
        }
    }

    void DrawPicture(HDC dc) {
        const RECT r = PictureRect();
        // The animation frame is used only while printing and only if the GIF could paint one;
        // otherwise the still bitmap is drawn, so the area is not left empty.
        if (!(lastState == kPrintingState && gif.Paint(dc, r))) {
            DrawResBitmap(dc, (security & 4) ? 1032 : 1083, r.left + 1, r.top + 1);
        }
    }

    // Reads the tool's folder from the registry, starts the tool with the printer's name as its
    // argument and returns when it has ended.
    void Toolbox() {
        WCHAR folder[2048];
        folder[0] = 0;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer\\", 0,
                          KEY_READ, &key) == ERROR_SUCCESS) {
            // One character is held back because a registry string may come without its
            // terminator, which is added below.
            DWORD size = sizeof folder - sizeof(WCHAR), type = 0;
            if (RegQueryValueExW(key, u"KWXDir", nullptr, &type, reinterpret_cast<LPBYTE>(folder),
                                 &size) != ERROR_SUCCESS)
                folder[0] = 0;
            // The size comes back in bytes: 20 bytes are 10 characters, so the zero goes to index
            // 10. The upper limit keeps the index inside the array.
            folder[std::min<std::size_t>(size / sizeof(WCHAR), 2047)] = 0;
            RegCloseKey(key);
        }
        std::u16string dir(folder);
        while (!dir.empty() && dir.back() == 0)
            dir.pop_back();
        // Only a real folder: an empty one would start the program at the drive's root.
        const bool absolute =
            dir.size() >= 3 && dir[1] == u':' && (dir[2] == u'\\' || dir[2] == u'/');
        if (!absolute)
            return;
        const std::u16string program = dir + u"\\KWXToolBox.exe";
        // Both parts are quoted because folders and printer names may contain spaces. The string
        // is not const, since CreateProcessW may write to its command line.
        std::u16string command = u"\"" + program + u"\" \"" + printer() + u"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            dir.c_str(), &si, &pi))
            return;
        // Refreshing stops before the wait and starts again after it; timer is zeroed and set to
        // match.
        KillTimer(hwnd, kRefreshTimer);
        timer = 0;
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        timer = SetTimer(hwnd, kRefreshTimer, kRefreshMs, nullptr);
    }

    // Called each time the page comes to the front. It resumes what Deactivate stopped: the
    // animation, if lastState is still kPrintingState, and the refresh timer.
    void Activate() {
        bool busy = false;
        {
            // The inner block closes this handle before the message box opens, so it is not held
            // while the user decides.
            Queue q(printer());
            busy = q.h && corvix::printer::IsPrinterBusy(q.h);
        }
        if (busy && ShowResMessage(hwnd, 375, printer(), MB_OKCANCEL) == IDCANCEL) {
            // Posted, not sent, so that the sheet finishes this notification before it begins to
            // close. Neither the animation nor the timer is started in that case.
            PostMessageW(GetParent(hwnd), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
            return;
        }
        if (lastState == kPrintingState)
            StartAnimation();
        if (!timer)
            timer = SetTimer(hwnd, kRefreshTimer, kRefreshMs, nullptr);
    }

    // Leaves lastState alone, since Activate relies on it to know whether to resume the animation.
    void Deactivate() {
        if (lastState == kPrintingState)
            StopAnimation();
        if (timer)
            KillTimer(hwnd, kRefreshTimer);
        timer = 0;
    }

    // The order matters: the timer goes first so that no tick restarts the animation, then the
    // thread ends, and only then are the GIF and the event it uses released.
    void Destroy() {
        if (timer) {
            KillTimer(hwnd, kRefreshTimer);
            timer = 0;
        }
        StopAnimation();
        gif.Close();
        if (event)
            CloseHandle(event);
        event = nullptr;
    }
};

// Body of the animation thread. Each round opens the GIF against the dialog's background colour,
// plays it a limited number of times, pauses and starts again, until animationWindow is cleared.
// The frames are not drawn here: the thread invalidates the picture area and the window's own
// thread paints it.
void DevicePage::Play() {
    while (animationWindow.load() != nullptr) {
        if (gif.Open(GetSysColor(COLOR_BTNFACE), gifData, gifSize) != 0)
            continue;
        int passes = 0;
        for (;;) {
            const int delay = gif.NextFrame();
            if (HWND w = animationWindow.load()) {
                // No erase between frames, which avoids flicker. UpdateWindow returns only when
                // the window's thread has painted, so the frame is on screen before its delay
                // begins.
                InvalidateRect(w, &pictureRect, FALSE);
                UpdateWindow(w);
            }
            // A positive delay means that a frame was delivered; anything else ends the pass.
            if (delay > 0) {
                if (event)
                    WaitForSingleObject(event, static_cast<DWORD>(delay));
                // Tested right after the wait, because the wait may have ended through
                // StopAnimation's event and not through the delay.
                if (animationWindow.load() == nullptr)
                    break;
                continue;
            }
            ++passes;
            // The loop count is capped at 2, so a round has at most three passes: a count of 0
            // gives one pass, 1 gives two, and 5 gives three.
            if (passes >= std::min(gif.LoopCount(), 2) + 1)
                break;
            // Opening the data again goes back to the first frame.
            if (gif.Open(GetSysColor(COLOR_BTNFACE), gifData, gifSize) != 0)
                break;
        }
        if (animationWindow.load() == nullptr)
            break;
        // Half a second between rounds, which StopAnimation can also cut short.
        if (event)
            WaitForSingleObject(event, 500);
        if (HWND w = animationWindow.load())
            InvalidateRect(w, &pictureRect, TRUE);
    }
    // Cleared before the message is posted. The other way round, the waiting page could wake,
    // still see 1 and go back to waiting. The message goes to hwnd because animationWindow may be
    // null by now.
    running = 0;
    PostMessageW(hwnd, WM_NULL, 0, 0);  // wakes a page waiting for the thread
}

std::u16string PanelsText(std::int32_t remaining) {
    // 0xFFFF is not a real count; it is shown as string 680 instead of 65535.
    if (remaining == 0xFFFF)
        return ResString(680);
    return corvix::FormatW(u"%d", remaining);
}

// Scales to the bars' range of 0 to 500: 100 panels left of 250 give 100 * 500 / 250 = 200. A
// missing initial size gives 0, which also avoids a division by zero.
int Position(std::int32_t remaining, std::int32_t initial) {
    if (initial <= 0)
        return 0;
    // Multiplied in 64 bits, since a large 32-bit count times 500 could overflow.
    return static_cast<int>(static_cast<long long>(remaining) * 500 / initial);
}

// Fills the dialog from ctx->Media. The flag is false when the dialog opens and true on each timer
// tick, and it decides how a missing laminate is detected.
void ShowDetails(HWND dlg, DevicePage* page, bool refresh) {
    const ::MediaStatus& m = page->ctx->Media;
    // Type 78 shows a fixed word in place of its description. The temporary string lives until the
    // call ends, so its c_str() is still valid inside it.
    SetDlgItemTextW(dlg, 4204,
                    m.ribbon.type == 78
                        ? u"Monochrome"
                        : Text(m.ribbon.description, sizeof m.ribbon.description).c_str());
    struct Bar {
        int id;
        std::int32_t remaining, initial;
    };
    const Bar bars[] = {{4154, m.ribbon.panels_remaining, m.ribbon.initial_size},
                        {4156, m.film.panels_remaining, m.film.initial_size},
                        {4155, m.top_laminate.panels_remaining, m.top_laminate.initial_size},
                        {4153, m.bottom_laminate.panels_remaining, m.bottom_laminate.initial_size}};
    for (const Bar& b : bars) {
        // The range must be set before the position: a new bar runs from 0 to 100 and would cut
        // 200 down to 100.
        SendDlgItemMessageW(dlg, b.id, PBM_SETRANGE32, 0, 500);
        SendDlgItemMessageW(dlg, b.id, PBM_SETPOS,
                            static_cast<WPARAM>(Position(b.remaining, b.initial)), 0);
    }
    SetDlgItemTextW(dlg, 4205, Text(m.film.description, sizeof m.film.description).c_str());
    SetDlgItemTextW(dlg, 4272,
                    Text(m.ribbon.tarsen_part_number, sizeof m.ribbon.tarsen_part_number).c_str());
    SetDlgItemTextW(dlg, 4273,
                    Text(m.film.tarsen_part_number, sizeof m.film.tarsen_part_number).c_str());
    SetDlgItemTextW(
        dlg, 4253,
        Text(m.top_laminate.tarsen_part_number, sizeof m.top_laminate.tarsen_part_number).c_str());
    SetDlgItemTextW(
        dlg, 4254,
        Text(m.bottom_laminate.tarsen_part_number, sizeof m.bottom_laminate.tarsen_part_number)
            .c_str());
    SetDlgItemTextW(dlg, 4206,
                    Text(m.top_laminate.description, sizeof m.top_laminate.description).c_str());
    SetDlgItemTextW(
        dlg, 4230,
        Text(m.bottom_laminate.description, sizeof m.bottom_laminate.description).c_str());
    // These two fields show the plain number; the next two show the same counts through
    // PanelsText.
    SetDlgItemTextW(dlg, 4207, corvix::FormatW(u"%d", m.ribbon.panels_remaining).c_str());
    SetDlgItemTextW(dlg, 4208, corvix::FormatW(u"%d", m.film.panels_remaining).c_str());
    SetDlgItemTextW(dlg, 4228, PanelsText(m.ribbon.panels_remaining).c_str());
    SetDlgItemTextW(dlg, 4229, PanelsText(m.film.panels_remaining).c_str());
    SetDlgItemTextW(dlg, 4256, PanelsText(m.top_laminate.panels_remaining).c_str());
    SetDlgItemTextW(dlg, 4258, PanelsText(m.bottom_laminate.panels_remaining).c_str());
    const auto& lam = page->ctx->Configuration.lamination;
    // On opening, a laminate counts as present if the configuration names one; on later ticks, if
    // the fresh media status gives it a non-zero initial size.
    const bool top = refresh ? m.top_laminate.initial_size != 0
                             : lam.top_laminate.laminate_installed.description[0] != 0;
    const bool bottom = refresh ? m.bottom_laminate.initial_size != 0
                                : lam.bottom_laminate.laminate_installed.description[0] != 0;
    // Has to follow the general filling above, which has just written the values that this clears.
    // The same holds for the bottom laminate.
    if (refresh && !top) {
        SendDlgItemMessageW(dlg, 4155, PBM_SETPOS, 0, 0);
        SetDlgItemTextW(dlg, 4256, u"0");
        SetDlgItemTextW(dlg, 4206, u"");
    }
    if (refresh && !bottom) {
        SendDlgItemMessageW(dlg, 4153, PBM_SETPOS, 0, 0);
        SetDlgItemTextW(dlg, 4258, u"0");
        SetDlgItemTextW(dlg, 4230, u"");
    }
    // On opening this only disables what is missing. A refresh sets the state either way, so a
    // laminate put in while the dialog is open enables its controls again.
    if (refresh || !top)
        EnableItems(dlg, {4155, 4206, 4259, 4260, 4253, 4255, 4256, 4294, 4295}, top);
    if (refresh || !bottom)
        EnableItems(dlg, {4153, 4230, 4262, 4261, 4254, 4257, 4258, 4305, 4292}, bottom);
}

// Runs the media details dialog on the page's own data. The page pointer arrives with
// WM_INITDIALOG and is kept in DWLP_USER; until then it is null.
INT_PTR MediaDetailsDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* page = reinterpret_cast<DevicePage*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            page = reinterpret_cast<DevicePage*>(lParam);
            SetWindowLongPtrW(dlg, DWLP_USER, lParam);
            ShowDetails(dlg, page, false);
            SetTimer(dlg, kDetailsTimer, kRefreshMs, nullptr);
            return TRUE;
        case WM_TIMER:
            if (page && wParam == kDetailsTimer) {
                // Asks the printer, not the cache, and writes to ctx->Media, so the page has the
                // new values too.
                page->QueryMedia(false);
                ShowDetails(dlg, page, true);
            }
            return TRUE;
        case WM_CLOSE:
            // Stopped before the dialog ends, so that no further tick queries the printer for it.
            KillTimer(dlg, kDetailsTimer);
            EndDialog(dlg, 0);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                KillTimer(dlg, kDetailsTimer);
                EndDialog(dlg, LOWORD(wParam));
            } else if (LOWORD(wParam) == 9) {
                ShowHelpTopic(u"Properties_dev_info.htm");
            }
            return TRUE;
        case WM_HELP:
            ShowHelpTopic(u"Properties_dev_info.htm");
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// Dialog procedure of the page. DialogLifetime sees every message first and may settle it alone.
// The page pointer can still be null afterwards, so the handlers test it before use.
INT_PTR DevicePageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    DevicePage* page = nullptr;
    if (INT_PTR r;
        DialogLifetime<DevicePage, &PageContext<DeviceSheetContext>>(hwnd, msg, lParam, &page, &r))
        return r;
    switch (msg) {
        case WM_PAINT:
            if (page)
                page->Paint();
            return TRUE;
        case WM_TIMER:
            if (page && wParam == kRefreshTimer)
                page->Refresh();
            return TRUE;
        case WM_NOTIFY: {
            if (page == nullptr)
                return FALSE;
            const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
            if (code == PSN_SETACTIVE)
                page->Activate();
            else if (code == PSN_KILLACTIVE)
                page->Deactivate();
            else if (code == PSN_HELP)
                ShowHelpTopic(u"Properties_dev_info.htm");
            else
                return FALSE;
            // The sheet reads its answer from DWLP_MSGRESULT, where 0 accepts the page being shown
            // or left; the TRUE returned only says that the message was handled.
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        case WM_HELP:
            ShowHelpTopic(u"Properties_dev_info.htm");
            return TRUE;
        case WM_COMMAND:
            if (page == nullptr)
                return FALSE;
            if (LOWORD(wParam) == 4071) {
                // The dialog polls the media itself, so the page's timer rests until it closes.
                // DialogBoxParamW returns only then, so the page pointer passed in stays valid
                // throughout.
                KillTimer(hwnd, kRefreshTimer);
                DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(kMediaDetailsTemplate), hwnd,
                                &MediaDetailsDialogProc, reinterpret_cast<LPARAM>(page));
                page->timer = SetTimer(hwnd, kRefreshTimer, kRefreshMs, nullptr);
            } else if (LOWORD(wParam) == 4080) {
                page->Toolbox();
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace corvix::driverui
