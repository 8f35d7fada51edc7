// The configuration reader.
#include "qvj/configreader.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "qvj/configinet.h"
#include "qvj/numbers.h"
#include "qvj/pattern.h"
#include "qvj/valuereaders.h"

namespace {

using namespace Corvix;
using qvj::TextEquals;
using VR = QVJValueReaders;

// Words, addresses and hardware addresses are seen through a cleared 32-byte buffer: a text of
// 32 characters or more reads as empty.
constexpr int kWordBuffer = 32;

bool SmallText(IXMLDOMNode* node, char (&buffer)[kWordBuffer]) {
    std::memset(buffer, 0, sizeof buffer);
    return qvj::NodeTextToField(node, buffer, kWordBuffer);
}

// ---- Element forms -----------------------------------------------------------------------------

void ReadInt(IXMLDOMNode* node, std::int32_t& field) {
    int value = 0;
    if (VR::GetNumber(node, value, false)) {
        field = value;
    }
}

void ReadFloat(IXMLDOMNode* node, float& field) {
    float value = 0;
    if (VR::GetNumber(node, value, false)) {
        field = value;
    }
}

void ReadText(IXMLDOMNode* node, char* field, int capacity) {
    qvj::NodeTextToField(node, field, capacity);
}

// Boolean u8 and bit fields: a text that cannot be read counts as false.
bool ReadFlag(IXMLDOMNode* node) {
    bool value = false;
    VR::GetBool(node, value);
    return value;
}

void ReadAddress(IXMLDOMNode* node, ULONG& field) {
    char text[kWordBuffer];
    field = SmallText(node, text) ? qvj::inet::inet_addr(text) : 0;
}

void ReadHardwareAddress(IXMLDOMNode* node, unsigned char* field) {
    char text[kWordBuffer];
    if (!SmallText(node, text)) {
        return;
    }
    unsigned int octets[6] = {};
    std::sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &octets[0], &octets[1], &octets[2],
                &octets[3], &octets[4], &octets[5]);
    for (int i = 0; i < 6; ++i) {
        field[i] = static_cast<unsigned char>(octets[i] & 0xFFu);
    }
}

struct WordNumber {
    const char* word;
    int number;
};

// The number of the word, or -1 when the table lacks it (or the text cannot be read or is too
// long for the word buffer).
int SmallWord(IXMLDOMNode* node, std::initializer_list<WordNumber> words) {
    char text[kWordBuffer];
    SmallText(node, text);
    for (const auto& w : words) {
        if (std::strcmp(text, w.word) == 0) {
            return w.number;
        }
    }
    return -1;
}

// The same on the whole text, without the word buffer's limit.
int WholeWord(IXMLDOMNode* node, std::initializer_list<WordNumber> words) {
    _bstr_t text;
    if (!qvj::NodeText(node, text)) {
        return -1;
    }
    const char* ansi = static_cast<const char*>(text);
    for (const auto& w : words) {
        if (qvj::TextEquals(ansi, w.word)) {
            return w.number;
        }
    }
    return -1;
}

// ---- Groups of named children ------------------------------------------------------------------

enum class Form { kInt, kFloat, kText, kBool, kAddress, kHardware, kTriple, kTripleFloat };

struct Field {
    const WCHAR* name;
    Form form;
    std::size_t offset;
    int capacity;  // kText only
};

void ReadField(IXMLDOMNode* child, const Field& f, void* base) {
    char* at = static_cast<char*>(base) + f.offset;
    switch (f.form) {
        case Form::kInt:
            ReadInt(child, *reinterpret_cast<std::int32_t*>(at));
            break;
        case Form::kFloat:
            ReadFloat(child, *reinterpret_cast<float*>(at));
            break;
        case Form::kText:
            ReadText(child, at, f.capacity);
            break;
        case Form::kBool:
            VR::GetBool(child, *reinterpret_cast<int*>(at));
            break;
        case Form::kAddress:
            ReadAddress(child, *reinterpret_cast<ULONG*>(at));
            break;
        case Form::kHardware:
            ReadHardwareAddress(child, reinterpret_cast<unsigned char*>(at));
            break;
        case Form::kTriple:
            qvj::config::ReadMinMax(child, *reinterpret_cast<_MinMaxVal*>(at));
            break;
        case Form::kTripleFloat:
            qvj::config::ReadMinMax(child, *reinterpret_cast<_MinMaxValFloat*>(at));
            break;
    }
}

// Walks the children of node: a child named like a field (exactly, first match) is read into
// base; any other child goes to other(child, name). Repeats overwrite.
template <std::size_t N, class Other>
int WalkGroup(IXMLDOMNode* node, void* base, const Field (&fields)[N], Other&& other) {
    return qvj::ForEachField(
        node, fields, [&](IXMLDOMNode* child, const Field& f) { ReadField(child, f, base); },
        other);
}

template <std::size_t N>
int WalkGroup(IXMLDOMNode* node, void* base, const Field (&fields)[N]) {
    return WalkGroup(node, base, fields, [](IXMLDOMNode*, const WCHAR*) {});
}

#define QVJ_FIELD(record, member, form)                \
    Field {                                            \
        u## #member, form, offsetof(record, member), 0 \
    }
#define QVJ_TEXT(record, member)                                                   \
    Field {                                                                        \
        u## #member, Form::kText, offsetof(record, member), sizeof(record::member) \
    }

int ReadNetwork(IXMLDOMNode* node, _NetworkParams& net) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_NetworkParams, ip_address, Form::kAddress),
        QVJ_FIELD(_NetworkParams, subnet_mask, Form::kAddress),
        QVJ_FIELD(_NetworkParams, gateway, Form::kAddress),
        QVJ_FIELD(_NetworkParams, dhcp, Form::kBool),
        QVJ_FIELD(_NetworkParams, snmp, Form::kBool),
    };
    return WalkGroup(node, &net, kFields);
}

int ReadWireless(IXMLDOMNode* node, _WirelessParams& w) {
    // ssid and key keep everything their fields hold: a 32-character network name or a
    // 64-digit pre-shared key must survive a read and a later write of all sections.
    static constexpr Field kFields[] = {
        QVJ_FIELD(_WirelessParams, snmp, Form::kBool),
        QVJ_FIELD(_WirelessParams, dhcp, Form::kBool),
        QVJ_FIELD(_WirelessParams, ip_address, Form::kAddress),
        QVJ_FIELD(_WirelessParams, subnet_mask, Form::kAddress),
        QVJ_FIELD(_WirelessParams, gateway, Form::kAddress),
        QVJ_FIELD(_WirelessParams, radio, Form::kBool),
        QVJ_TEXT(_WirelessParams, ssid),
        QVJ_FIELD(_WirelessParams, bssid, Form::kHardware),
        QVJ_TEXT(_WirelessParams, key),
        QVJ_FIELD(_WirelessParams, channel, Form::kInt),
        QVJ_TEXT(_WirelessParams, country),
    };
    return WalkGroup(node, &w, kFields, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"security")) {
            int v = WholeWord(child, {{"open", 0},
                                      {"none", 0},
                                      {"wep40", 1},
                                      {"WEP40", 1},
                                      {"wep104", 2},
                                      {"WEP104", 2},
                                      {"wpa", 3},
                                      {"WPA", 3},
                                      {"wpa2", 4},
                                      {"WPA2", 4},
                                      {"wpa_wpa2", 5},
                                      {"wpa2_wpa", 5},
                                      {"WPA_WPA2", 5},
                                      {"WPA2_WPA", 5}});
            if (v >= 0) {
                w.security = static_cast<WirelessSecurity>(v);
            }
        } else if (TextEquals(name, u"crypto")) {
            int v = WholeWord(child, {{"none", 0},
                                      {"RC4", 1},
                                      {"rc4", 1},
                                      {"TKIP", 2},
                                      {"tkip", 2},
                                      {"CCMP", 3},
                                      {"ccmp", 3},
                                      {"CCMP_TKIP", 3},
                                      {"TKIP_CCMP", 3},
                                      {"ccmp_tkip", 3},
                                      {"tkip_ccmp", 3}});
            if (v >= 0) {
                w.crypto = static_cast<WirelessCrypto>(v);
            }
        }
    });
}

int ReadPowerAdjustments(IXMLDOMNode* node, _PowerAdjustments& p) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_PowerAdjustments, yellow, Form::kTriple),
        QVJ_FIELD(_PowerAdjustments, magenta, Form::kTriple),
        QVJ_FIELD(_PowerAdjustments, cyan, Form::kTriple),
        Field{u"k-resin_front", Form::kTriple, offsetof(_PowerAdjustments, k_resin_front), 0},
        Field{u"k-resin_back", Form::kTriple, offsetof(_PowerAdjustments, k_resin_back), 0},
        Field{u"k-dye", Form::kTriple, offsetof(_PowerAdjustments, k_dye), 0},
        QVJ_FIELD(_PowerAdjustments, overlay, Form::kTriple),
        QVJ_FIELD(_PowerAdjustments, uv_front, Form::kTriple),
        QVJ_FIELD(_PowerAdjustments, uv_back, Form::kTriple),
        QVJ_FIELD(_PowerAdjustments, inhibit, Form::kTriple),
        QVJ_FIELD(_PowerAdjustments, helper, Form::kTriple),
    };
    return WalkGroup(node, &p, kFields);
}

int ReadImaging(IXMLDOMNode* node, _ImagingParams& im) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_ImagingParams, printhead_resistance, Form::kTriple),
    };
    return WalkGroup(node, &im, kFields, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"mfg_power_adjustments")) {
            ReadPowerAdjustments(child, im.mfg_power_adjustments);
        } else if (TextEquals(name, u"user_power_adjustments")) {
            ReadPowerAdjustments(child, im.user_power_adjustments);
        }
    });
}

int ReadTricolor(IXMLDOMNode* node, _RGBINT& rgb) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_RGBINT, red, Form::kInt),
        QVJ_FIELD(_RGBINT, green, Form::kInt),
        QVJ_FIELD(_RGBINT, blue, Form::kInt),
    };
    return WalkGroup(node, &rgb, kFields);
}

int ReadTakeupMotor(IXMLDOMNode* node, _RibbonMotorParams& m) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_RibbonMotorParams, S0, Form::kTripleFloat),
        QVJ_FIELD(_RibbonMotorParams, K0, Form::kTripleFloat),
        QVJ_FIELD(_RibbonMotorParams, Kb, Form::kTripleFloat),
        QVJ_FIELD(_RibbonMotorParams, Ka, Form::kTripleFloat),
        QVJ_FIELD(_RibbonMotorParams, M0, Form::kTripleFloat),
        QVJ_FIELD(_RibbonMotorParams, Mb, Form::kTripleFloat),
        QVJ_FIELD(_RibbonMotorParams, Ma, Form::kTripleFloat),
        QVJ_FIELD(_RibbonMotorParams, VtoI, Form::kTripleFloat),
    };
    return WalkGroup(node, &m, kFields);
}

int ReadRibbonMotor(IXMLDOMNode* node, _RibbonMotorParams& m) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"takeup_motor")) {
            ReadTakeupMotor(child, m);
        }
    });
}

int ReadColorSpeeds(IXMLDOMNode* node, _ColorSpecificSpeedAdjust& c) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_ColorSpecificSpeedAdjust, y, Form::kTripleFloat),
        QVJ_FIELD(_ColorSpecificSpeedAdjust, m, Form::kTripleFloat),
        QVJ_FIELD(_ColorSpecificSpeedAdjust, c, Form::kTripleFloat),
        QVJ_FIELD(_ColorSpecificSpeedAdjust, k_color, Form::kTripleFloat),
        QVJ_FIELD(_ColorSpecificSpeedAdjust, k_mono, Form::kTripleFloat),
        QVJ_FIELD(_ColorSpecificSpeedAdjust, o, Form::kTripleFloat),
        QVJ_FIELD(_ColorSpecificSpeedAdjust, uv, Form::kTripleFloat),
    };
    return WalkGroup(node, &c, kFields);
}

int ReadMechanics(IXMLDOMNode* node, _MechanicalAdjustments& m) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_MechanicalAdjustments, film_print_x_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, film_print_y_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, film_transfer_start_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, card_center_x_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, card_mag_x_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, card_smart_card_x_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, card_center_y_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, flipper_sensor_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, card_transfer_start_y_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, card_transfer_end_y_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, card_transfer_roll_y_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, film_end_roll_transfer_offset, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, film_extra_transfer_takeup_move, Form::kTriple),
        QVJ_FIELD(_MechanicalAdjustments, print_speed_adjust_user, Form::kTripleFloat),
        QVJ_FIELD(_MechanicalAdjustments, mag_encode_speed_adjust, Form::kTripleFloat),
    };
    return WalkGroup(node, &m, kFields, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"color_specific_speed_adjust")) {
            ReadColorSpeeds(child, m.color_specific_speed_adjust);
        }
    });
}

int ReadRibbon(IXMLDOMNode* node, _RibbonInfo& r) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_RibbonInfo, type, Form::kInt),
        QVJ_TEXT(_RibbonInfo, oem_country),
        QVJ_FIELD(_RibbonInfo, initial_size, Form::kInt),
        QVJ_FIELD(_RibbonInfo, panels_remaining, Form::kInt),
    };
    int result = WalkGroup(node, &r, kFields, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"description")) {
            char text[kWordBuffer];
            SmallText(child, text);
            r.ribbon_kind = VR::RibbonNameToInt(text);
        }
    });
    // Type 78 has no ribbon name of its own, whatever the description says.
    if (r.type == 78) {
        r.ribbon_kind = RIBBON_UNKNOWN;
    }
    return result;
}

int ReadMediaInfo(IXMLDOMNode* node, _QVConfiguration& cfg) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"ribbon")) {
            ReadRibbon(child, cfg.ribbon);
        } else if (TextEquals(name, u"film")) {
            ReadRibbon(child, cfg.film);
        }
    });
}

int ReadCardInformation(IXMLDOMNode* node, _CustomCardInfo& card) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_CustomCardInfo, type, Form::kInt),
        QVJ_TEXT(_CustomCardInfo, tarsen_part_number),
        QVJ_TEXT(_CustomCardInfo, description),
        QVJ_FIELD(_CustomCardInfo, thickness, Form::kFloat),
    };
    return WalkGroup(node, &card, kFields, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"coercivity")) {
            int v = SmallWord(child, {{"low", 1}, {"high", 2}});
            card.coercivity = static_cast<unsigned char>(v < 0 ? 0 : v);
        } else if (TextEquals(name, u"mag_stripe")) {
            card.mag_stripe = ReadFlag(child);
        } else if (TextEquals(name, u"contact_encode")) {
            card.contact_encode = ReadFlag(child);
        } else if (TextEquals(name, u"non_contact_encode")) {
            card.non_contact_encode = ReadFlag(child);
        }
    });
}

int ReadCard(IXMLDOMNode* node, _CustomCardInfo& card) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_CustomCardInfo, cal_table, Form::kInt),
    };
    return WalkGroup(node, &card, kFields, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"information")) {
            ReadCardInformation(child, card);
        } else if (TextEquals(name, u"transfer_temps")) {
            qvj::config::ReadTransferTemps(child, card.transfer_temps);
        } else if (TextEquals(name, u"transfer_speeds")) {
            qvj::config::ReadTransferSpeeds(child, card.transfer_speeds);
        } else if (TextEquals(name, u"laminator_adjustments")) {
            qvj::config::ReadLaminatorAdjustments(child, card.laminator_adjustments);
        }
    });
}

int ReadCards(IXMLDOMNode* node, _QVConfiguration& cfg) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (!TextEquals(name, u"card")) {
            return;
        }
        _CustomCardInfo card;
        std::memset(&card, 0, sizeof card);
        ReadCard(child, card);
        // A card of any other slot is dropped.
        if (card.type == 0 || card.type == 1) {
            cfg.cards[card.type] = card;
        }
    });
}

int ReadImageTransferTemps(IXMLDOMNode* node, _ImageTransferTempInfo& t) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_ImageTransferTempInfo, top_single, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, bot_single, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, top_double, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, bot_double, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, top_single_offset, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, bot_single_offset, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, top_double_offset, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, bot_double_offset, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, top_temp_cal, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, bot_temp_cal, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, top_temp_tilt, Form::kTriple),
        QVJ_FIELD(_ImageTransferTempInfo, bot_temp_tilt, Form::kTriple),
    };
    return WalkGroup(node, &t, kFields);
}

int ReadTransferSettings(IXMLDOMNode* node, _ImageTransferInfo& t) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"transfer_type")) {
            int v = SmallWord(child, {{"dual", 2}, {"single", 1}});
            t.transfer_type = v < 0 ? 0 : v;
        } else if (TextEquals(name, u"transfer_temps")) {
            ReadImageTransferTemps(child, t.transfer_temps);
        } else if (TextEquals(name, u"transfer_speeds")) {
            qvj::config::ReadTransferSpeeds(child, t.transfer_speeds);
        }
    });
}

int ReadLaminateInstalled(IXMLDOMNode* node, _LaminateInstalled& l) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_LaminateInstalled, type, Form::kInt),
        QVJ_TEXT(_LaminateInstalled, description),
        QVJ_FIELD(_LaminateInstalled, thickness, Form::kInt),
        QVJ_TEXT(_LaminateInstalled, oem_country),
        QVJ_FIELD(_LaminateInstalled, initial_size, Form::kInt),
        QVJ_FIELD(_LaminateInstalled, panels_remaining, Form::kInt),
    };
    return WalkGroup(node, &l, kFields, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"width")) {
            int v = SmallWord(child, {{"full", 0}, {"mag", 1}, {"signature", 2}});
            if (v >= 0) {
                l.width = v;
            }
        } else if (TextEquals(name, u"registration")) {
            int v = SmallWord(child, {{"none", 0}, {"hologram", 1}, {"contact", 2}});
            if (v >= 0) {
                l.registration = v;
            }
        }
    });
}

int ReadLaminateControl(IXMLDOMNode* node, _laminateControl& c) {
    // Either side's spelling fills the same field of the side that holds it.
    static constexpr Field kFields[] = {
        Field{u"top_x_adj_fine_offset", Form::kTriple,
              offsetof(_laminateControl, x_adj_fine_offset), 0},
        Field{u"bot_x_adj_fine_offset", Form::kTriple,
              offsetof(_laminateControl, x_adj_fine_offset), 0},
        Field{u"top_temp_adjust", Form::kTriple, offsetof(_laminateControl, temp_adjust), 0},
        Field{u"bot_temp_adjust", Form::kTriple, offsetof(_laminateControl, temp_adjust), 0},
    };
    return WalkGroup(node, &c, kFields);
}

int ReadLaminate(IXMLDOMNode* node, _Laminate& side) {
    side.present = 1;
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"laminate_installed")) {
            ReadLaminateInstalled(child, side.laminate_installed);
        } else if (TextEquals(name, u"laminate_control")) {
            ReadLaminateControl(child, side.laminate_control);
        }
    });
}

int ReadLamination(IXMLDOMNode* node, _LaminationIfo& lam) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"laminate_common")) {
            static constexpr Field kFields[] = {
                QVJ_FIELD(_laminate_common, patch_length_adj, Form::kTriple),
                QVJ_FIELD(_laminate_common, coarse_x_offset, Form::kTriple),
                QVJ_FIELD(_laminate_common, speed_adjust, Form::kTriple),
                QVJ_FIELD(_laminate_common, passthru_speed_adj, Form::kTriple),
            };
            WalkGroup(child, &lam.laminate_common, kFields);
            // Common settings mean a laminator is there; they count for the top side.
            lam.top_laminate.present = 1;
        } else if (TextEquals(name, u"top_laminate")) {
            ReadLaminate(child, lam.top_laminate);
        } else if (TextEquals(name, u"bottom_laminate")) {
            ReadLaminate(child, lam.bottom_laminate);
        }
    });
}

int ReadCleaning(IXMLDOMNode* node, _CleaningThreshold& c) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_CleaningThreshold, x_direction_card_path, Form::kTriple),
        QVJ_FIELD(_CleaningThreshold, y_direction_card_path, Form::kTriple),
        QVJ_FIELD(_CleaningThreshold, transfer_rollers, Form::kTriple),
        QVJ_FIELD(_CleaningThreshold, lam_x_direction_card_path, Form::kTriple),
        QVJ_FIELD(_CleaningThreshold, lam_heated_rollers, Form::kTriple),
        QVJ_FIELD(_CleaningThreshold, pre_warning, Form::kTriple),
        QVJ_FIELD(_CleaningThreshold, printhead_lapping, Form::kBool),
        QVJ_FIELD(_CleaningThreshold, ph_lapping, Form::kTriple),
    };
    return WalkGroup(node, &c, kFields);
}

int ReadCalLuts(IXMLDOMNode* node, _QVConfiguration& cfg) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (!TextEquals(name, u"cal_lut")) {
            return;
        }
        // Names count only after a type has chosen their entry.
        _CalLutNames* entry = nullptr;
        qvj::ForEachChild(child, [&](IXMLDOMNode* item, const WCHAR* itemName) {
            if (TextEquals(itemName, u"type")) {
                std::int32_t type = 0;
                ReadInt(item, type);
                entry = type == 1 ? &cfg.cal_luts[0] : type == 2 ? &cfg.cal_luts[1] : nullptr;
            } else if (entry != nullptr && TextEquals(itemName, u"default_name")) {
                ReadText(item, entry->default_name, sizeof entry->default_name);
            } else if (entry != nullptr && TextEquals(itemName, u"current_name")) {
                ReadText(item, entry->current_name, sizeof entry->current_name);
            }
        });
    });
}

int ReadUsbTimeout(IXMLDOMNode* node, _USBTimeout& t) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_USBTimeout, read, Form::kTriple),
        QVJ_FIELD(_USBTimeout, write, Form::kTriple),
    };
    return WalkGroup(node, &t, kFields);
}

int ReadUsageCounters(IXMLDOMNode* node, _QVConfiguration& cfg) {
    static constexpr Field kFields[] = {
        QVJ_FIELD(_QVConfiguration, num_cards_printed, Form::kInt),
        QVJ_FIELD(_QVConfiguration, num_lines_printed, Form::kInt),
    };
    return WalkGroup(node, &cfg, kFields);
}

#undef QVJ_FIELD
#undef QVJ_TEXT

template <class T>
void ClampTriple(T& min, T& max, T& value) {
    if (value < min) {
        value = min;
    }
    if (value > max) {
        value = max;
    }
}

}  // namespace

namespace qvj::config {

int ReadMinMax(IXMLDOMNode* node, Corvix::_MinMaxVal& triple) {
    int min = triple.min;
    int max = triple.max;
    int value = triple.value;
    VR::GetNumberFromAttr(node, "min", min);
    VR::GetNumberFromAttr(node, "max", max);
    VR::GetNumber(node, value, false);
    ClampTriple(min, max, value);
    triple = {min, max, value};
    return 1;
}

int ReadMinMax(IXMLDOMNode* node, Corvix::_MinMaxValFloat& triple) {
    float min = triple.min;
    float max = triple.max;
    float value = triple.value;
    VR::GetNumberFromAttr(node, "min", min);
    VR::GetNumberFromAttr(node, "max", max);
    VR::GetNumber(node, value, false);
    ClampTriple(min, max, value);
    triple = {min, max, value};
    return 1;
}

int ReadInternalEncoder(IXMLDOMNode* node, Corvix::_InternalEncoderInfo& encoder) {
    // The record is packed: its members are read and written through copies.
    Corvix::_InternalEncoderInfo copy;
    std::memcpy(&copy, &encoder, sizeof copy);
    std::int32_t channel = copy.comms_channel;
    std::int32_t contactless = copy.contactless_encoder;
    unsigned char contact = copy.contact_encoding;
    int result = qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"comms_channel")) {
            int v = SmallWord(child, {{"serial", 1}, {"usb", 2}});
            channel = v < 0 ? 0 : v;
        } else if (TextEquals(name, u"contact_encoding")) {
            contact = ReadFlag(child) ? 1 : 0;
        } else if (TextEquals(name, u"contactless_encoder")) {
            int v = SmallWord(child, {{"mifare", 1}, {"felica", 2}});
            contactless = v < 0 ? 0 : v;
        }
    });
    copy.comms_channel = channel;
    copy.contact_encoding = contact;
    copy.contactless_encoder = contactless;
    std::memcpy(&encoder, &copy, sizeof copy);
    return result;
}

int ReadOCPLanguage(IXMLDOMNode* node, Corvix::_OCPLanguageCaps& language) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"type")) {
            ReadInt(child, language.type);
        } else if (TextEquals(name, u"name")) {
            ReadText(child, language.name, sizeof language.name);
        }
    });
}

int ReadTransferTemps(IXMLDOMNode* node, Corvix::_TransferTempInfo& temps) {
    static constexpr Field kFields[] = {
        Field{u"top_single", Form::kTriple, offsetof(_TransferTempInfo, top_single), 0},
        Field{u"bot_single", Form::kTriple, offsetof(_TransferTempInfo, bot_single), 0},
        Field{u"top_double", Form::kTriple, offsetof(_TransferTempInfo, top_double), 0},
        Field{u"bot_double", Form::kTriple, offsetof(_TransferTempInfo, bot_double), 0},
    };
    return WalkGroup(node, &temps, kFields);
}

int ReadTransferSpeeds(IXMLDOMNode* node, Corvix::_TransferSpeedInfo& speeds) {
    static constexpr Field kFields[] = {
        Field{u"input_single", Form::kTripleFloat, offsetof(_TransferSpeedInfo, input_single), 0},
        Field{u"output_single", Form::kTripleFloat, offsetof(_TransferSpeedInfo, output_single), 0},
        Field{u"input_double", Form::kTripleFloat, offsetof(_TransferSpeedInfo, input_double), 0},
        Field{u"output_double", Form::kTripleFloat, offsetof(_TransferSpeedInfo, output_double), 0},
    };
    return WalkGroup(node, &speeds, kFields);
}

int ReadLaminatorAdjustments(IXMLDOMNode* node, Corvix::_LaminationAdjustmentsNew& adjustments) {
    static constexpr Field kFields[] = {
        Field{u"top_temp_adjust", Form::kTriple,
              offsetof(_LaminationAdjustmentsNew, top_temp_adjust), 0},
        Field{u"bot_temp_adjust", Form::kTriple,
              offsetof(_LaminationAdjustmentsNew, bot_temp_adjust), 0},
        Field{u"speed_adjust", Form::kTripleFloat,
              offsetof(_LaminationAdjustmentsNew, speed_adjust), 0},
    };
    return WalkGroup(node, &adjustments, kFields);
}

}  // namespace qvj::config

namespace Corvix {

ErrorControl QVJConfigParser::stringToErrorControl(const char* word) {
    if (qvj::TextEquals(word, "none")) {
        return ERROR_CONTROL_NONE;
    }
    if (qvj::TextEquals(word, "med")) {
        return ERROR_CONTROL_MED;
    }
    return ERROR_CONTROL_HIGH;
}

int QVJConfigParser::GetConfiguration(const WCHAR& text, int, _QVConfiguration& out) {
    return qvj::ReadReply(&text, {u"configuration", u"set_configuration"},
                          qvj::ResultRule::kFoundRoot,
                          [&](IXMLDOMNode* root) { return parseConfiguration(root, out); });
}

int QVJConfigParser::parseConfiguration(IXMLDOMNode* root, _QVConfiguration& cfg) {
    cfg.error_control = ERROR_CONTROL_HIGH;
    static constexpr Field kFields[] = {
        Field{u"physical_address", Form::kHardware, offsetof(_QVConfiguration, physical_address),
              0},
        Field{u"standby_timeout", Form::kInt, offsetof(_QVConfiguration, standby_timeout), 0},
        Field{u"ribbon_sensor_offset", Form::kTriple,
              offsetof(_QVConfiguration, ribbon_sensor_offset), 0},
        Field{u"bemf_potentiometer", Form::kInt, offsetof(_QVConfiguration, bemf_potentiometer), 0},
        Field{u"lcd_contrast", Form::kTriple, offsetof(_QVConfiguration, lcd_contrast), 0},
    };
    return WalkGroup(root, &cfg, kFields, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"ethernet")) {
            ReadNetwork(child, cfg.ethernet);
        } else if (TextEquals(name, u"wireless")) {
            ReadWireless(child, cfg.wireless);
        } else if (TextEquals(name, u"usb_timeout")) {
            ReadUsbTimeout(child, cfg.usb_timeout);
        } else if (TextEquals(name, u"ocp_language")) {
            qvj::config::ReadOCPLanguage(child, cfg.ocp_language);
        } else if (TextEquals(name, u"error_control")) {
            char word[kWordBuffer];
            SmallText(child, word);
            cfg.error_control = stringToErrorControl(word);
        } else if (TextEquals(name, u"usage_counters")) {
            ReadUsageCounters(child, cfg);
        } else if (TextEquals(name, u"imaging_parameters")) {
            ReadImaging(child, cfg.imaging_parameters);
        } else if (TextEquals(name, u"tricolor_settings")) {
            ReadTricolor(child, cfg.tricolor_settings);
        } else if (TextEquals(name, u"ribbon_motor_parameters")) {
            ReadRibbonMotor(child, cfg.takeup_motor);
        } else if (TextEquals(name, u"mech_adjustments")) {
            ReadMechanics(child, cfg.mech_adjustments);
        } else if (TextEquals(name, u"media_info")) {
            ReadMediaInfo(child, cfg);
        } else if (TextEquals(name, u"cards")) {
            ReadCards(child, cfg);
        } else if (TextEquals(name, u"transfer_settings")) {
            ReadTransferSettings(child, cfg.transfer_settings);
        } else if (TextEquals(name, u"internal_encoder")) {
            qvj::config::ReadInternalEncoder(child, cfg.internal_encoder);
        } else if (TextEquals(name, u"lamination")) {
            ReadLamination(child, cfg.lamination);
        } else if (TextEquals(name, u"cleaning_thresholds")) {
            ReadCleaning(child, cfg.cleaning_thresholds);
        } else if (TextEquals(name, u"usb_speed")) {
            int v = SmallWord(child, {{"full", 1}, {"high", 0}});
            if (v >= 0) {
                cfg.usb_speed = static_cast<USB_Speed>(v);
            }
        } else if (TextEquals(name, u"cal_luts")) {
            ReadCalLuts(child, cfg);
        }
    });
}

}  // namespace Corvix

extern "C" int ParseConfiguration(Corvix::_QVConfiguration* out, const char* text) {
    // The message and its terminator must fit the 65,536-unit work buffer.
    constexpr std::size_t kBufferUnits = 65536;
    if (out == nullptr || text == nullptr) {
        return 0;
    }
    const std::size_t length = strnlen(text, kBufferUnits);
    if (length >= kBufferUnits) {
        return 0;
    }
    // Each byte becomes the character of the same value.
    std::u16string wide(length, u'\0');
    for (std::size_t i = 0; i < length; ++i) {
        wide[i] = static_cast<unsigned char>(text[i]);
    }
    Corvix::QVJConfigParser parser;
    return parser.GetConfiguration(*wide.c_str(), static_cast<int>(kBufferUnits), *out);
}
