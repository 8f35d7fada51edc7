// Every status reader over one printer reply: the UTF-16 readers, and the 8-bit device and
// sensor readers on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "com/com.h"
#include "qvj/devices.h"
#include "qvj/identity.h"
#include "qvj/logs.h"
#include "qvj/status.h"

namespace {

// The reply's characters from the input: ASCII bytes as they are (fixtures stay readable), a
// UTF-8 sequence as its character, also a surrogate (alone) or a character above U+FFFF (as a
// pair), and any other byte as the 8-bit character it is.
std::u16string ReplyText(const std::uint8_t* data, std::size_t size) {
    std::u16string reply;
    reply.reserve(size);
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t b = data[i];
        const int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
        char32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : b & 0x1F;
        bool whole = extra > 0;
        for (int k = 1; whole && k <= extra; ++k) {
            if (i + std::size_t(k) >= size || (data[i + k] & 0xC0) != 0x80) {
                whole = false;
            } else {
                c = (c << 6) | (data[i + k] & 0x3F);
            }
        }
        if (!whole || c > 0x10FFFF) {
            reply.push_back(b);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            reply.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            reply.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            reply.push_back(char16_t(c));
        }
        i += std::size_t(extra) + 1;
    }
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string reply = ReplyText(data, size);
    static const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    (void)com;
    const WCHAR& text = *reply.c_str();
    Corvix::QVStatusXML reader;
    Corvix::QVGeneralStatus general{};
    reader.ParseStatus(text, 0, general);
    Corvix::QVJobStatus job{};
    reader.ParseJobStatus(text, 0, job);
    MediaStatus media{};
    reader.ParseMediaStatus(text, 0, media, true);
    struct {
        Corvix::QVJobList head;
        Corvix::_QVJobInfo more[3];
    } list{};
    list.head.count = 4;
    reader.ParseJobList(text, 0, list.head);
    Corvix::QVCardCount count{};
    reader.ParseCardCount(text, 0, count);
    Corvix::QVUpTimes times{};
    reader.ParseUpTime(text, 0, times);
    Corvix::_tagWirelessStatus wireless{};
    reader.ParseWirelessStatusXML(text, 0, wireless);
    Corvix::_tagWirelessRadioStatus radio{};
    reader.ParseWirlessRadioXML(text, 0, radio);
    Corvix::_tagAccessPoints points{nullptr, 0};
    reader.ParseAccessPoints(text, 0, points);
    std::vector<Corvix::_tagAccessPoint> entries(
        points.count > 0 && points.count < 4096 ? static_cast<std::size_t>(points.count) : 0);
    points.entries = entries.data();
    points.count = static_cast<std::int32_t>(entries.size());
    if (!entries.empty()) {
        reader.ParseAccessPoints(text, 0, points);
    }
    Corvix::QVPrinterInfo info{};
    Corvix::QVSensorParser identity;
    identity.ParsePrinterInfo(text, 0, info);

    Corvix::QVJLogParser logs;
    Corvix::_tagCleaningLogEntry cleaning[Corvix::kCleaningLogEntries]{};
    logs.ParseCleaningLog(text, 0, cleaning);
    Corvix::_tagLogServiceXML service{0, nullptr};
    logs.ParseLogServiceXML(text, 0, service);
    std::vector<Corvix::_tagLogServiceValues> services(
        service.count > 0 && service.count < 4096 ? static_cast<std::size_t>(service.count) : 0);
    if (!services.empty()) {
        service.entries = services.data();
        logs.ParseLogServiceXML(text, 0, service);
    }

    // The 8-bit readers take the bytes as ANSI text.
    std::string ansi(reinterpret_cast<const char*>(data), size);
    ansi = ansi.c_str();
    Corvix::__MEMORY memory{};
    Corvix::CMemoryStatus().GetPrinterFreeSpace(ansi.c_str(), memory);
    char answer[Corvix::kLaminatorResponseSize];
    Corvix::CQVJNDC().GetLaminatorResponse(ansi.c_str(), answer);
    Corvix::_SENSOR sensor{};
    Corvix::CQVSensorStatus().GetSensorStatus(ansi.c_str(), sensor);
    // These two read only on a thread that had no COM of its own.
    CoUninitialize();
    _EEPROMLamSetting lam{};
    Corvix::QVJEEPROM().GetLaminatorSetting(ansi.c_str(), 0, lam);
    static Corvix::__GETTRACK tracks;
    Corvix::CQVJGetEIN().GetMagneticTracks(ansi.c_str(), &tracks);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    return 0;
}
