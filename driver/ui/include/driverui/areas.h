// Card areas per queue: the rectangles of an area kind stored as printer data under
// "CORVIX_SETTING" (16 bytes per rectangle: left, top, right, bottom), loaded into the card area
// editor and stored back from it.
#pragma once

#include <functional>
#include <vector>

#include "driverui/sheets.h"
#include "zones/zoneplanner.h"

namespace corvix::driverui {

// The rectangles stored for a kind (whole 16-byte groups only; none when missing).
std::vector<RECT> ReadAreas(HANDLE printer, int kind);
void LoadAreaSet(DocumentSheetContext* ctx, int kind, BYTE orientation, BYTE unit);
// Reads the editor back and stores its areas; the block's Orientation and Unit follow the set.
void SaveAreaSet(DocumentSheetContext* ctx, int kind, BYTE* orientation, BYTE* unit);
// Writes one binary value and waits until it reads back equal (at most 301 reads, a pause of
// 1000 ms between them). Given up silently.
void WriteSettingConfirmed(const WCHAR* printerName, const WCHAR* value, DWORD type,
                           const BYTE* data, DWORD size);
// For tests: the pause between reads and the read-back itself.
void SetConfirmSleep(std::function<void(DWORD)> sleep);
void SetConfirmReader(
    std::function<bool(const WCHAR* printer, const WCHAR* value, std::vector<BYTE>& out)> reader);

}  // namespace corvix::driverui
