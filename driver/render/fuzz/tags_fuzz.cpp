// Text runs as an application draws them, through the tag collectors and the magnetic data
// check: lines split at '\n', a run per '|', the first byte choosing the encoding settings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/codepage.h"
#include "magdata.h"
#include "pdev.h"
#include "tags.h"

// Turns one input into a device record with text runs, then sends it through the collectors in
// turn. An empty input has no settings byte and is passed over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    auto p = std::make_unique<corvix::render::CDrvPDev>();
    const std::uint8_t mode = data[0];
    p->dm.FeatureBits = corvix::printer::kFeatureMagEncodeEnabled;
    // The settings share the bits of one byte. For 0xB7 (183) the type is 1 + 183 % 5 = 4, the
    // coercivity 22 % 3 = 1, the custom layout on, the format 0 and the tracks numbered from 0.
    p->dm.MagData.MagEncodeType = BYTE(1 + mode % 5);
    p->dm.MagData.MagEncodeCoercivity = BYTE((mode >> 3) % 3);
    p->dm.CustomTrackLayout = (mode >> 5) & 1;
    for (int t = 0; t < 3; ++t) {
        p->dm.MagData.Tracks[t].TrackDataFormat = BYTE((mode >> 6) & 1);
        p->dm.MagData.Tracks[t].TrackNum = (mode >> 7) ? t : t + 1;
        p->dm.MagData.Tracks[t].SentinelStart = '%';
        p->dm.MagData.Tracks[t].SentinelEnd = '?';
    }
    const std::u16string text =
        corvix::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    LONG top = 0;
    std::size_t start = 0;
    // Runs one step past the end so that the last run is added without a separator; the size test
    // comes first to keep text[i] in range. "a||b" gives three runs, the middle one empty.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'|' || text[i] == u'\n') {
            corvix::render::TextInfo* t = corvix::render::AddTextInfo(
                p.get(), std::u16string_view(text).substr(start, i - start),
                RECTL{-5, top, 5000, top + 30});
            t->Drawn = true;
            if (i < text.size() && text[i] == u'\n') {
                // A new line starts 40 lower and is 30 high, so lines never overlap, while runs
                // split by '|' share one line.
                top += 40;
            }
            start = i + 1;
        }
    }
    // Replaces the message box before anything can raise it, so no input waits for a user.
    corvix::render::SetMagPopupForTesting(
        [](DWORD, DWORD, const WCHAR*, const WCHAR*, DWORD, DWORD) { return 0; });
    corvix::render::SendCollectedEncoderData(p.get(), nullptr);
    corvix::render::ScanInhibitTags(p.get(), nullptr);
    corvix::render::ScanUvTags(p.get(), nullptr);
    corvix::render::validateMagData(p.get());
    // Comes last, as the calls above work on the collected runs.
    corvix::render::ClearTextInfo(p.get());
    return 0;
}
