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
    // The buffer is never resized, so pointers from as() stay valid as long as the object lives.
    std::vector<BYTE> bytes = std::vector<BYTE>(70000, 0xA5);
    template <class T>
    T* as() {
        return reinterpret_cast<T*>(bytes.data());
    }
    // Compares each byte with the guard value. A write of 0xA5 itself would go unnoticed.
    bool Untouched() const {
        for (BYTE b : bytes)
            if (b != 0xA5)
                return false;
        return true;
    }
};

struct UnbuiltRow {
    const char* name;
    // The exports' different result types are widened to one 64-bit number, so one loop can
    // compare each with `failure`.
    std::function<std::int64_t()> call;
    std::int64_t failure;
};

struct UnbuiltArgs {
    Guarded a, b, c, d, e, f;
    std::vector<BYTE> dmBytes = std::vector<BYTE>(sizeof(_tagCorvixDevMode), 0);
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    _InternalEncoderInfo encoder{};
    // Covers the six guarded buffers only; dmBytes, bytes and encoder are inputs and are not
    // compared.
    bool Untouched() const {
        for (const Guarded* g : {&a, &b, &c, &d, &e, &f})
            if (!g->Untouched())
                return false;
        return true;
    }
};

inline std::vector<UnbuiltRow> UnbuiltRows(const WCHAR* q, UnbuiltArgs& args) {
    // The binding names the nine members of UnbuiltArgs in the order they are declared. A member
    // added there needs a name here too, or this no longer compiles, and one that is moved changes
    // what the names mean.
    auto& [a, b, c, d, e, f, dmBytes, bytes, encoder] = args;
    auto* dm = reinterpret_cast<_tagCorvixDevMode*>(dmBytes.data());
    return {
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
    };
}

}  // namespace bridgetest
