// The small 8-bit device readers and the sensor status.
#include "qvj/devices.h"

#include <cstring>

#include "qvj/numbers.h"
#include "qvj/pattern.h"
#include "statusread.h"

namespace Corvix {
namespace {

using qvj::TextEquals;

// The element's text through the ANSI code page, read as a decimal number.
void ReadAnsiLong(IXMLDOMNode* node, std::int32_t& field) {
    _bstr_t text;
    if (qvj::NodeText(node, text)) {
        field = qvj::AnsiToLong(static_cast<const char*>(text));
    }
}

bool NameIs(IXMLDOMNode* node, const WCHAR* name) {
    qvj::OwnedText text;
    return SUCCEEDED(node->get_nodeName(text.Out())) && TextEquals(text.Chars(), name);
}

// ASCII letters only fold.
bool NameIsNoCase(const WCHAR* name, const WCHAR* word) {
    auto lower = [](WCHAR c) { return (c >= 'A' && c <= 'Z') ? static_cast<WCHAR>(c + 32) : c; };
    while (*name != 0 && lower(*name) == lower(*word)) {
        ++name;
        ++word;
    }
    return lower(*name) == lower(*word);
}

}  // namespace

CMemoryStatus::CMemoryStatus() = default;
CMemoryStatus::~CMemoryStatus() = default;

int CMemoryStatus::GetPrinterFreeSpace(const char* reply, __MEMORY& memory) {
    if (reply == nullptr) {
        return 0;
    }
    qvj::ComScope com;
    return qvj::ReadAnsiReply(reply, [&](IXMLDOMNode* root) {
        IXMLDOMNodePtr first;
        if (FAILED(root->get_firstChild(&first)) || !first || !NameIs(first, u"bytes_free")) {
            return 0;
        }
        ReadAnsiLong(first, memory.bytes_free);
        return 1;
    });
}

int CMemoryStatus::GetFlashStatus(int, const char*) {
    return 0;
}
int CMemoryStatus::GetRAMStatus(int, const char*) {
    return 0;
}

int QVJEEPROM::GetLaminatorSetting(const char* reply, int, _EEPROMLamSetting& setting) {
    if (reply == nullptr) {
        return 0;
    }
    qvj::ComScope com;
    if (com.Result() == S_FALSE) {
        return 0;
    }
    return qvj::ReadAnsiReply(reply, [&](IXMLDOMNode* root) {
        int found = 0;
        qvj::ForEachChild(root, [&](IXMLDOMNode* child, const WCHAR* name) {
            if (TextEquals(name, u"laminator_adjustments")) {
                getLamParameters(child, setting);
                found = 1;
            }
        });
        return found;
    });
}

int QVJEEPROM::getLamParameters(IXMLDOMNode* node, _EEPROMLamSetting& setting) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"parameters")) {
            getLamParamValues(child, setting);
        }
    });
}

int QVJEEPROM::getLamParamValues(IXMLDOMNode* node, _EEPROMLamSetting& setting) {
    static constexpr struct {
        const WCHAR* name;
        std::int32_t _EEPROMLamSetting::*field;
    } kFields[] = {
        {u"lam_temp_top_adj", &_EEPROMLamSetting::lam_temp_top_adj},
        {u"lam_temp_bot_adj", &_EEPROMLamSetting::lam_temp_bot_adj},
        {u"lam_patch_length_adj", &_EEPROMLamSetting::lam_patch_length_adj},
        {u"lam_coarse_x_offset", &_EEPROMLamSetting::lam_coarse_x_offset},
        {u"lam_top_fine_x_offset", &_EEPROMLamSetting::lam_top_fine_x_offset},
        {u"lam_bot_fine_x_offset", &_EEPROMLamSetting::lam_bot_fine_x_offset},
        {u"lam_trans_speed_adj", &_EEPROMLamSetting::lam_trans_speed_adj},
        {u"lam_passthru_speed_adj", &_EEPROMLamSetting::lam_passthru_speed_adj},
    };
    return qvj::ForEachField(node, kFields, [&](IXMLDOMNode* child, const auto& f) {
        ReadAnsiLong(child, setting.*f.field);
    });
}

CQVJGetEIN::CQVJGetEIN() = default;
CQVJGetEIN::~CQVJGetEIN() = default;

int CQVJGetEIN::GetMagneticTracks(const char* reply, __GETTRACK* tracks) {
    qvj::ComScope com;
    if (com.Result() == S_FALSE) {
        return 0;
    }
    if (reply == nullptr || tracks == nullptr) {
        return 0;
    }
    return qvj::ReadAnsiReply(
        reply,
        [&](IXMLDOMNode* root) {
            int result = 0;
            qvj::ForEachChild(root, [&](IXMLDOMNode* mag, const WCHAR* name) {
                if (!NameIsNoCase(name, u"mag")) {
                    return;
                }
                int walked = qvj::ForEachChild(mag, [&](IXMLDOMNode* child, const WCHAR* track) {
                    WCHAR* field = nullptr;
                    if (TextEquals(track, u"track1")) {
                        field = tracks->track1;
                    } else if (TextEquals(track, u"track2")) {
                        field = tracks->track2;
                    } else if (TextEquals(track, u"track3")) {
                        field = tracks->track3;
                    } else {
                        return;
                    }
                    qvj::OwnedText text;
                    if (!qvj::NodeText(child, text)) {
                        return;
                    }
                    // A track that does not fit its 256 characters is not stored.
                    std::size_t length = qvj::TextLength(text.Chars());
                    if (length >= 256) {
                        return;
                    }
                    std::memcpy(field, text.Chars(), (length + 1) * sizeof(WCHAR));
                    result = 1;
                });
                if (walked == 0) {
                    result = 0;
                }
            });
            return result;
        },
        true);
}

CQVJNDC::CQVJNDC() = default;
CQVJNDC::~CQVJNDC() = default;

int CQVJNDC::GetLaminatorResponse(const char* reply, char* out) {
    if (reply == nullptr || out == nullptr) {
        return 0;
    }
    qvj::ComScope com;
    return qvj::ReadAnsiReply(reply, [&](IXMLDOMNode* root) {
        IXMLDOMNodePtr first;
        if (FAILED(root->get_firstChild(&first)) || !first || !NameIs(first, u"lam_ndc_rsp")) {
            return 0;
        }
        BSTR raw = nullptr;
        if (FAILED(first->get_xml(&raw))) {
            return 0;
        }
        _bstr_t markup(raw, false);
        return qvj::StoreText(static_cast<const char*>(markup), out, kLaminatorResponseSize) ? 1
                                                                                             : 0;
    });
}

CQVSensorStatus::CQVSensorStatus() = default;
CQVSensorStatus::~CQVSensorStatus() = default;

bool CQVSensorStatus::LaminatorStatusToBool(const WCHAR* text) {
    return TextEquals(text, u"yes");
}

int CQVSensorStatus::GetSensorStatus(const char* reply, _SENSOR& sensor) {
    if (reply == nullptr) {
        return 0;
    }
    qvj::ComScope com;
    return qvj::ReadAnsiReply(reply, [&](IXMLDOMNode* root) {
        enum Kind { kText, kState, kLaminator, kInteger, kFraction };
        struct Field {
            const WCHAR* name;
            Kind kind;
            std::size_t offset;
        };
#define SENSOR_FIELD(name, kind) \
    { u## #name, kind, offsetof(_SENSOR, name) }
        static const Field kStates[] = {
            SENSOR_FIELD(film_takeup_encoder, kText),
            SENSOR_FIELD(ribbon_takeup_encoder, kText),
            SENSOR_FIELD(ribbon_payout_encoder, kText),
            SENSOR_FIELD(door_open, kState),
            SENSOR_FIELD(printer_lock_sensor_open, kState),
            SENSOR_FIELD(flipoptions_door_open, kState),
            SENSOR_FIELD(ribbon_drawer_open, kState),
            SENSOR_FIELD(card_edge_blocked, kState),
            SENSOR_FIELD(card_exit_blocked, kState),
            SENSOR_FIELD(tricolor_state, kText),
            SENSOR_FIELD(head_cam_blocked, kState),
            SENSOR_FIELD(flipper_card_blocked, kState),
            SENSOR_FIELD(flipper_rotation_blocked, kState),
            SENSOR_FIELD(option_card_blocked, kState),
            SENSOR_FIELD(option_mag_blocked, kState),
            SENSOR_FIELD(option_cam_blocked, kState),
            SENSOR_FIELD(film_stripe_1_blocked, kState),
            SENSOR_FIELD(film_stripe_2_blocked, kState),
            SENSOR_FIELD(card_feeder_blocked, kState),
            SENSOR_FIELD(tricolor_error, kInteger),
        };
        static const Field kValues[] = {
            SENSOR_FIELD(voltage_24, kFraction),       SENSOR_FIELD(voltage_ac, kInteger),
            SENSOR_FIELD(voltage_raw, kInteger),       SENSOR_FIELD(mag_track_1, kInteger),
            SENSOR_FIELD(mag_track_2, kInteger),       SENSOR_FIELD(mag_track_3, kInteger),
            SENSOR_FIELD(print_head_temp, kInteger),   SENSOR_FIELD(mag_head_type, kInteger),
            SENSOR_FIELD(ribbon_bemf, kInteger),       SENSOR_FIELD(tricolor_any, kInteger),
            SENSOR_FIELD(tricolor_red, kInteger),      SENSOR_FIELD(tricolor_green, kInteger),
            SENSOR_FIELD(tricolor_blue, kInteger),     SENSOR_FIELD(top_transfer_temp, kInteger),
            SENSOR_FIELD(bot_transfer_temp, kInteger),
        };
        static const Field kLaminatorStates[] = {
            SENSOR_FIELD(laminator_entry_blocked, kLaminator),
            SENSOR_FIELD(laminator_staging_blocked, kLaminator),
            SENSOR_FIELD(laminator_exit_blocked, kLaminator),
            SENSOR_FIELD(laminator_door_open, kLaminator),
        };
        static const Field kLaminatorValues[] = {
            SENSOR_FIELD(laminator_voltage_ac, kInteger),
            SENSOR_FIELD(laminator_top_media_raw, kInteger),
            SENSOR_FIELD(laminator_bottom_media_raw, kInteger),
            SENSOR_FIELD(laminator_top_temp, kInteger),
            SENSOR_FIELD(laminator_bottom_temp, kInteger),
        };
#undef SENSOR_FIELD
        char* record = reinterpret_cast<char*>(&sensor);
        auto readSection = [&](IXMLDOMNode* section, const auto& fields) {
            qvj::ForEachField(section, fields, [&](IXMLDOMNode* child, const Field& f) {
                _bstr_t text;
                if (!qvj::NodeText(child, text)) {
                    return;
                }
                char* at = record + f.offset;
                switch (f.kind) {
                    case kText:
                        qvj::StoreText(static_cast<const char*>(text), at, 32);
                        break;
                    case kState:
                        *reinterpret_cast<bool*>(at) =
                            !qvj::TextEquals(static_cast<const char*>(text), "no");
                        break;
                    case kLaminator: {
                        const WCHAR* wide = static_cast<const WCHAR*>(text);
                        *reinterpret_cast<bool*>(at) = LaminatorStatusToBool(wide ? wide : u"");
                        break;
                    }
                    case kInteger: {
                        std::int32_t value = qvj::AnsiToLong(static_cast<const char*>(text));
                        std::memcpy(at, &value, sizeof value);
                        break;
                    }
                    case kFraction: {
                        float value =
                            static_cast<float>(qvj::AnsiToDouble(static_cast<const char*>(text)));
                        std::memcpy(at, &value, sizeof value);
                        break;
                    }
                }
            });
        };
        qvj::ForEachChild(root, [&](IXMLDOMNode* section, const WCHAR* name) {
            if (TextEquals(name, u"sensor_states")) {
                readSection(section, kStates);
            } else if (TextEquals(name, u"sensor_values")) {
                readSection(section, kValues);
            } else if (TextEquals(name, u"laminator_sensor_states")) {
                readSection(section, kLaminatorStates);
            } else if (TextEquals(name, u"laminator_sensor_values")) {
                readSection(section, kLaminatorValues);
            }
        });
        return 1;
    });
}

}  // namespace Corvix
