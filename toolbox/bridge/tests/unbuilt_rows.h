// The exports of the families not built yet, each called with guarded caller buffers: its
// failure value is what it must give, and no buffer may change.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bridge_loader.h"

namespace bridgetest {

// A caller's buffer of guard bytes.
struct Guarded {
    std::vector<BYTE> bytes = std::vector<BYTE>(70000, 0xA5);
    template <class T>
    T* as() {
        return reinterpret_cast<T*>(bytes.data());
    }
    bool Untouched() const {
        for (BYTE b : bytes)
            if (b != 0xA5)
                return false;
        return true;
    }
};

struct UnbuiltRow {
    const char* name;
    std::function<std::int64_t()> call;
    std::int64_t failure;
};

struct UnbuiltArgs {
    Guarded a, b, c, d, e, f;
    std::vector<BYTE> dmBytes = std::vector<BYTE>(sizeof(_tagCorvixDevMode), 0);
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    _InternalEncoderInfo encoder{};
    bool Untouched() const {
        for (const Guarded* g : {&a, &b, &c, &d, &e, &f})
            if (!g->Untouched())
                return false;
        return true;
    }
};

inline std::vector<UnbuiltRow> UnbuiltRows(const WCHAR* q, UnbuiltArgs& args) {
    auto& [a, b, c, d, e, f, dmBytes, bytes, encoder] = args;
    auto* dm = reinterpret_cast<_tagCorvixDevMode*>(dmBytes.data());
    return {
        {"QVWGetConfig", [&] { return BRIDGE_FN(QVWGetConfig)(q, a.as<_QVConfiguration>()); }, 0},
        {"QVWGetConfigInfo",
         [&] {
             return BRIDGE_FN(QVWGetConfigInfo)(q, "<configuration/>", 16,
                                                a.as<_QVConfiguration>());
         },
         0},
        {"QVWGetConfigXML",
         [&] {
             return BRIDGE_FN(QVWGetConfigXML)(q, b.as<_QVConfiguration>(), a.as<char>(), 0x1FFFFF);
         },
         0},
        {"QVWSetConfig", [&] { return BRIDGE_FN(QVWSetConfig)(q, b.as<_QVConfiguration>(), 1); },
         0},
        {"QVWSetPrinterConfiguration",
         [&] { return BRIDGE_FN(QVWSetPrinterConfiguration)(q, "<configuration/>", 16); }, 0},
        {"QVWSetPrinterSetting", [&] { return BRIDGE_FN(QVWSetPrinterSetting)(q, "<x/>"); }, 0},
        {"QVWGetPrinterSetting",
         [&] { return BRIDGE_FN(QVWGetPrinterSetting)(q, a.as<char>(), 100); }, 0},
        {"QVWGetCap", [&] { return BRIDGE_FN(QVWGetCap)(q) != nullptr; }, 0},
        {"QVWFreeCaps",
         [&] {
             BRIDGE_FN(QVWFreeCaps)(nullptr);
             return std::int64_t{0};
         },
         0},
        {"QVWSetPrinterCapabilities",
         [&] { return BRIDGE_FN(QVWSetPrinterCapabilities)(q, "<capabilities/>", 15); }, 0},
        {"QVWSetPrinterSCCaps", [&] { return BRIDGE_FN(QVWSetPrinterSCCaps)(q, encoder); }, 0},
        {"QVWGetPrinterID",
         [&] {
             return BRIDGE_FN(QVWGetPrinterID)(q, a.as<QVPrinterInfo>(), b.as<std::uint32_t>());
         },
         0},
        {"QVWSetPrinterIDXML",
         [&] { return BRIDGE_FN(QVWSetPrinterIDXML)(q, "<printer_id/>", 13); }, 0},
        {"QVWSetPrinterID", [&] { return BRIDGE_FN(QVWSetPrinterID)(q, 1, u"123"); }, 0},
        {"QVWGetMediaName", [&] { return BRIDGE_FN(QVWGetMediaName)(q, a.as<char>(), 1); }, 0},
        {"QVWGetMediaType", [&] { return BRIDGE_FN(QVWGetMediaType)(q, "PVC"); }, -1},
        {"QVWGetPrinterPassPhrase",
         [&] { return BRIDGE_FN(QVWGetPrinterPassPhrase)(q, a.as<std::int32_t>()); }, 0},
        {"QVWGetMemoryStatus",
         [&] {
             return BRIDGE_FN(QVWGetMemoryStatus)(q, a.as<std::int32_t>(), b.as<std::int32_t>());
         },
         0},
        {"QVWGetMediaStatus", [&] { return BRIDGE_FN(QVWGetMediaStatus)(q, a.as<MediaStatus>()); },
         0},
        {"QVWGetSensorStatus", [&] { return BRIDGE_FN(QVWGetSensorStatus)(q, a.as<_SENSOR>()); },
         0},
        {"QVWGetCardCount",
         [&] {
             return BRIDGE_FN(QVWGetCardCount)(q, a.as<std::int32_t>(), b.as<std::int32_t>(),
                                               c.as<std::int32_t>());
         },
         0},
        {"QVWGetUpTimes", [&] { return BRIDGE_FN(QVWGetUpTimes)(q, a.as<QVUpTimes>()); }, 0},
        {"QVWGetWirelessStatus",
         [&] {
             return BRIDGE_FN(QVWGetWirelessStatus)(q, a.as<_tagWirelessStatus>(), b.as<char>());
         },
         0},
        {"QVWGetWirelessStatusS",
         [&] { return BRIDGE_FN(QVWGetWirelessStatusS)(q, a.as<_tagWirelessStatus>()); }, 0},
        {"QVWGetWirelessRadioStatus",
         [&] {
             return BRIDGE_FN(QVWGetWirelessRadioStatus)(q, a.as<_tagWirelessRadioStatus>(),
                                                         b.as<char>());
         },
         0},
        {"QVWGetWirelessAccessPoints",
         [&] { return BRIDGE_FN(QVWGetWirelessAccessPoints)(q, a.as<_tagAccessPoints>()); }, 0},
        {"QVWGetEIN", [&] { return BRIDGE_FN(QVWGetEIN)(q, 7, a.as<__GETTRACK>()); }, 0},
        {"QVWGetLUTs", [&] { return BRIDGE_FN(QVWGetLUTs)(q, 0, a.as<char>(), 100); }, 0},
        {"QVWGetPrinterLog", [&] { return BRIDGE_FN(QVWGetPrinterLog)(q, 4, a.as<char>()); }, 0},
        {"QVWGetCleaningLog",
         [&] { return BRIDGE_FN(QVWGetCleaningLog)(q, 1, a.as<std::int32_t>()); }, 0},
        {"QVWPrintPRN",
         [&] { return BRIDGE_FN(QVWPrintPRN)(q, u"C:\\card.prn", a.as<std::int32_t>()); }, 0},
        {"QVWSendSmartCardJob",
         [&] { return BRIDGE_FN(QVWSendSmartCardJob)(q, 0, a.as<std::int32_t>(), true); }, 0},
        {"QVWSendSmartCardJobT",
         [&] { return BRIDGE_FN(QVWSendSmartCardJobT)(q, 0, a.as<std::int32_t>(), true, false); },
         0},
        {"QVWSendMagData",
         [&] {
             return BRIDGE_FN(QVWSendMagData)(q, 1, u"A", u"1", u"2", a.as<std::int32_t>(), false,
                                              1, 0, false, 30, 0, dm);
         },
         0},
        {"QVWPing", [&] { return BRIDGE_FN(QVWPing)(0x0100007F); }, 0},
        {"QVWGetHASValue",
         [&] {
             return BRIDGE_FN(QVWGetHASValue)("password",
                                              reinterpret_cast<const std::uint8_t*>("IEEE"), 4,
                                              a.as<std::uint8_t>());
         },
         0},
        {"QVWSetPrinterKeys",
         [&] { return BRIDGE_FN(QVWSetPrinterKeys)(q, u"00", 1, u"11", 1, u"22", 1); }, 0},
        {"QVWSendResponse", [&] { return BRIDGE_FN(QVWSendResponse)(q, "<x/>", 4, 1); }, 0},
        {"QVWSetPrinterPasskey", [&] { return BRIDGE_FN(QVWSetPrinterPasskey)(q, "old", "new"); },
         0},
        {"QVWGetHostAndEncryptionKey",
         [&] {
             return BRIDGE_FN(QVWGetHostAndEncryptionKey)(q, "phrase", a.as<char>(), b.as<char>(),
                                                          c.as<char>(), d.as<bool>(), e.as<bool>(),
                                                          f.as<bool>());
         },
         0},
        {"QVWSetHostAndEncryptKey",
         [&] {
             return BRIDGE_FN(QVWSetHostAndEncryptKey)(q, "phrase", "h", "d", "l", true, true,
                                                       true);
         },
         0},
        {"QVWLockPrinter", [&] { return BRIDGE_FN(QVWLockPrinter)(q, "00", 10, true); }, 0},
        {"GetSecureXML",
         [&] {
             return BRIDGE_FN(GetSecureXML)(q, u"lock_printer", a.as<std::uint8_t>(),
                                            b.as<std::int32_t>());
         },
         0},
    };
}

}  // namespace bridgetest
