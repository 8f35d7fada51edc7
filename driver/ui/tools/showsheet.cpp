// corvix-showsheet: opens a queue's printing preferences or printer properties as an
// application would (DocumentPropertiesW, PrinterProperties). With CORVIX_UI_SCRIPT the sheet
// is answered and can be grabbed to a picture.
#include <cstdio>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "printer/devmode.h"
#include "spooler/winspool.h"
#include "ui/uihost.h"

// Opens the named queue, shows one of the two dialogs from inside RunGuiProgram and prints the
// outcome to standard output. Wrong arguments end with 2 before any GUI work; inside, the lambda
// yields 1 when the queue cannot be opened or the dialog fails.
int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::string(argv[1]) != "preferences" && std::string(argv[1]) != "properties")) {
        std::fprintf(stderr, "usage: corvix-showsheet preferences|properties QUEUE\n");
        return 2;
    }
    const std::string what = argv[1];
    // Not const, because the spooler calls take a writable string pointer.
    std::u16string queue = corvix::Utf8ToUtf16(argv[2]);
    return corvix::ui::RunGuiProgram(argc, argv, [&] {
        HANDLE h = nullptr;
        if (!OpenPrinterW(queue.data(), &h, nullptr)) {
            std::fprintf(stderr, "corvix-showsheet: cannot open %s (%u)\n", argv[2],
                         static_cast<unsigned>(GetLastError()));
            return 1;
        }
        int rc = 0;
        if (what == "properties") {
            rc = PrinterProperties(nullptr, h) ? 0 : 1;
            std::printf("properties: %s\n", rc == 0 ? "shown" : "failed");
        } else {
            // Zeroed, so the line printed below shows zeros if the call leaves the buffer
            // untouched.
            std::vector<BYTE> out(corvix::printer::kDevModeSize, 0);
            // DM_IN_PROMPT shows the dialog. The result is IDOK (1), IDCANCEL (2) or negative on
            // failure.
            const LONG r = DocumentPropertiesW(nullptr, h, queue.data(),
                                               reinterpret_cast<PDEVMODEW>(out.data()), nullptr,
                                               DM_IN_PROMPT | DM_OUT_BUFFER);
            const auto& dm = *reinterpret_cast<const _tagCorvixDevMode*>(out.data());
            std::printf("preferences: %s, copies %d, media type %u\n",
                        r == 1 ? "OK" : (r == 2 ? "cancelled" : "failed"), dm.dmPublic.dmCopies,
                        static_cast<unsigned>(dm.dmPublic.dmMediaType));
            // Cancelling counts as success: r = 2 gives 0.
            rc = r > 0 ? 0 : 1;
        }
        ClosePrinter(h);
        return rc;
    });
}
