// Text tags: the runs of a page that carry magnetic track data, a job-log text, inhibit and UV
// areas or bitmap names, read back when a side is sent, and the tag text taken off the image.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/wintypes.h"
#include "gdi/winddi.h"

namespace corvix::render {

class CDrvPDev;
struct TextInfo;
struct TagRegion;

inline constexpr std::size_t kNoTag = std::u16string_view::npos;

// The designators of track n (1..3): the digit, the two-unit form, the one-unit form and the
// Greek letter.
const std::u16string_view* TrackDesignators(int track);

// Where the first tag of `text` starts: `preferred` when it occurs, else the first form of
// the fixed list that occurs; kNoTag when none. `length` receives the tag's length.
std::size_t FindFirstTag(std::u16string_view text, std::u16string_view preferred = {},
                         std::size_t* length = nullptr);
// Units before a bitmap name begins, counted from the tag start.
std::size_t TagPrefixLength(std::u16string_view line);
// "{x,y,w,h}" at `brace` (and "R" last for a rounded one); false when it is no region.
bool ParseTagRegion(std::u16string_view tag, std::size_t brace, TagRegion& out);

TextInfo* AddTextInfo(CDrvPDev* pdev, std::u16string_view text, const RECTL& bounds);
void ClearTextInfo(CDrvPDev* pdev);
void MarkLineConsumed(CDrvPDev* pdev, int line);

void SendCollectedEncoderData(CDrvPDev* pdev, HSURF page);
void ScanInhibitTags(CDrvPDev* pdev, HSURF page);
void ScanUvTags(CDrvPDev* pdev, HSURF page);
void EraseConsumedText(CDrvPDev* pdev, HSURF surface);
int CollectSentinelTrackData(CDrvPDev* pdev, int startLine);

void CheckAndEncodeTrackData(CDrvPDev* pdev, int track, std::u16string_view text, int line,
                             std::u16string_view startTag);
void HandleLogTextTag(CDrvPDev* pdev, std::u16string_view text, int line);

bool IsValidTrack1Text(const CDrvPDev* pdev, std::u16string_view text);
bool IsValidTrackText(const CDrvPDev* pdev, std::u16string_view text, int track);
bool IsValidDigitTrackText(const CDrvPDev* pdev, std::u16string_view text);
bool IsValidHexTrackText(std::u16string_view text, int bits);

// The track text buffer of track n, 211 units.
WCHAR* TrackText(CDrvPDev* pdev, int track);
// Replaces a fixed text buffer's content, cut to `capacity` - 1 units.
void StoreText(WCHAR* buffer, std::size_t capacity, std::u16string_view text);
// A bitmap name as the tags give it: cut at its first ".bmp", lower-cased; empty when it
// holds none or no such file exists.
std::u16string ExistingBitmapName(std::u16string_view text, std::size_t maxBytes);

}  // namespace corvix::render
