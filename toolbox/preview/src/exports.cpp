// The library's exports and its application object.
#include "preview/QVPrintView.h"
#include "preview/app.h"
#include "preview/drawing.h"
#include "preview/sidefacts.h"

namespace {

CQVPrintViewApp theApp;

// The application starts with the library, as the class library's start-up would run it.
[[maybe_unused]] const BOOL kStarted = theApp.InitInstance();

}  // namespace

extern "C" {

BOOL ShowCardPreview(LPCWSTR path, HDC hdc, std::int32_t left, std::int32_t top,
                     std::int32_t /*right*/, std::int32_t /*bottom*/) {
    return corvix::preview::ShowPreview(path ? std::u16string(path) : std::u16string(), hdc, left,
                                        top);
}

int GetCurrentJobDetails(_CardInfo* info) {
    if (info) {
        corvix::preview::FillCardInfo(corvix::preview::CurrentSideFacts(), *info);
    }
    return 0;
}

}  // extern "C"
