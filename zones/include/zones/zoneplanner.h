// The card area editor: a child panel that shows a card with its rectangular areas, in which
// the user draws, moves, resizes and deletes them. The caller embeds it in its own dialog,
// loads the areas with InitZonePlanner and takes them back with SaveZonePlanner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/winuser.h"

// Kinds of area; the index into AreaKindNames, the names the driver UI stores areas under.
enum AreaKind : std::int32_t {
    AREA_KIND_INVALID = 0,
    AM_K_PANEL_FRONT = 1,
    AM_K_PANEL_BACK = 2,
    AM_OVERLAY_FRONT = 3,
    AM_OVERLAY_BACK = 4,
    AM_UV_FRONT = 5,
    AM_UV_BACK = 6,
    AM_INHIBIT_FRONT = 7,
    AM_INHIBIT_BACK = 8,
};
constexpr int kAreaKindCount = 9;

// The areas of one kind as the caller holds them. Rectangles are in 300-dpi printer dots of
// the card in the set's orientation; the editor reads them in InitZonePlanner and overwrites
// the first GetAreaCount of them in SaveZonePlanner, never changing rectCount.
struct AreaSet {
    std::int32_t orientation;  // 0 landscape, 1 portrait
    std::int32_t units;        // 0 inches, 1 millimetres
    std::int32_t cardWidth;    // dots, of the landscape card
    std::int32_t cardHeight;
    std::int32_t kind;  // AreaKind, never 0
    RECT* rects;
    std::int32_t rectCount;
};
static_assert(sizeof(AreaSet) == 40 && offsetof(AreaSet, rects) == 24 &&
              offsetof(AreaSet, rectCount) == 32);

extern "C" {
extern const WCHAR* const AreaKindNames[kAreaKindCount];

// The panel as a child of parent, moved to *rect (parent's client coordinates) and shown;
// it becomes the process's editor. Null when parent or rect is missing.
HWND CreateZonePlanner(HWND parent, const RECT* rect);
// Every call below does nothing and gives 0 or false while no editor exists; the printer
// name is not used. Init and Save refuse a null set or kind 0; Save also refuses a set with
// fewer than GetAreaCount rectangles and then writes nothing.
bool InitZonePlanner(LPCWSTR printerName, AreaSet* set);
bool SaveZonePlanner(LPCWSTR printerName, AreaSet* set);
int GetAreaCount();
// Landscape, inches, defined, no areas.
void RestoreDefaults();
// Non-zero: the editor is read-only (its controls are disabled within 500 ms).
void DisableZonePlanner(int readOnly);
// Non-zero: the card is painted black and its areas grey.
void SetUndefined(int undefined);
}
