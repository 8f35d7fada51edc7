// The status composers: the same replies the readers parse, written from the records.
#include <cstring>
#include <string>

#include "qvj/numbers.h"
#include "qvj/pattern.h"
#include "qvj/status.h"
#include "rpc/rpc.h"
#include "statusread.h"

namespace Corvix {
namespace {

constexpr int kNumber = 64;

_bstr_t Decimal(std::int32_t value) {
    char text[kNumber];
    qvj::FormatAnsiC(text, sizeof text, "%d", value);
    return _bstr_t(text);
}

_bstr_t Unsigned(std::uint32_t value) {
    char text[kNumber];
    qvj::FormatAnsiC(text, sizeof text, "%u", value);
    return _bstr_t(text);
}

_bstr_t Hex(std::uint32_t value) {
    char text[kNumber];
    qvj::FormatAnsiC(text, sizeof text, "0x%x", value);
    return _bstr_t(text);
}

// Up to seven significant digits (12.75 stays 12.75).
_bstr_t Real(float value) {
    char text[kNumber];
    qvj::FormatAnsiC(text, sizeof text, "%.7g", static_cast<double>(value));
    return _bstr_t(text);
}

_bstr_t Uuid(const GUID& id) {
    RPC_WSTR text = nullptr;
    if (UuidToStringW(&id, &text) != RPC_S_OK || text == nullptr) {
        return _bstr_t(u"");
    }
    _bstr_t result(text);
    RpcStringFreeW(&text);
    return result;
}

// A one-byte flag as other programs fill it: any byte but 0 is set (a bool read of such a byte
// would be undefined).
bool FlagSet(const bool& flag) {
    unsigned char byte = 0;
    std::memcpy(&byte, &flag, 1);
    return byte != 0;
}

// A record's 8-bit field up to its terminator, never past its array.
template <std::size_t N>
_bstr_t Text(const char (&field)[N]) {
    return _bstr_t(std::string(field, strnlen(field, N)).c_str());
}

using qvj::Builder;

}  // namespace

template <class Build>
int QVStatusXML::compose(WCHAR* out, int size, Build&& build) {
    int version = qvj::CreateComposerDocument(document);
    if (version == 0 || version == 20) {
        return 0;
    }
    if (!qvj::AppendXmlDeclaration(document)) {
        document = nullptr;
        return 0;
    }
    build();
    return qvj::CopyDocumentXml(document, out, size);
}

int QVStatusXML::saveJob(WCHAR* out, int size) {
    if (!document) {
        return 0;
    }
    return qvj::CopyDocumentXml(document, out, size);
}

int QVStatusXML::ComposeStatus(WCHAR* out, int size, const QVGeneralStatus& status) {
    return compose(out, size, [&] { return addStatus(status); });
}

int QVStatusXML::ComposeJobStatus(WCHAR* out, int size, const QVJobStatus& status,
                                  bool noFilmFlag) {
    noFilm = noFilmFlag ? 1 : 0;
    return compose(out, size, [&] { return addJobStatus(status); });
}

int QVStatusXML::ComposeMediaStatus(WCHAR* out, int size, const ::MediaStatus& status,
                                    bool noFilmFlag) {
    noFilm = noFilmFlag ? 1 : 0;
    return compose(out, size, [&] { return addMediaStatus(status); });
}

int QVStatusXML::ComposeJobList(WCHAR* out, int size, const QVJobList& list) {
    return compose(out, size, [&] { return addJobList(list); });
}

int QVStatusXML::ComposeCardCount(WCHAR* out, int size, const QVCardCount& count) {
    return compose(out, size, [&] { return addCardCount(count); });
}

int QVStatusXML::ComposeSensorStatus(WCHAR* out, int size, const _SENSOR& sensor, bool noFilmFlag) {
    noFilm = noFilmFlag ? 1 : 0;
    return compose(out, size, [&] { return addSensorStatus(sensor); });
}

int QVStatusXML::ComposeUpTime(WCHAR* out, int size, const QVUpTimes& times) {
    return compose(out, size, [&] { return addUpTime(times); });
}

int QVStatusXML::addStatus(const QVGeneralStatus& s) {
    Builder b(document);
    IXMLDOMElementPtr root = b.Element(u"get_general_status");
    if (!root) {
        return 0;
    }
    const struct {
        const WCHAR* name;
        _bstr_t text;
    } children[] = {
        {u"param_chg_counter", Decimal(s.param_chg_counter)},
        {u"printer_state", _bstr_t(printerStateToString(s.printer_state))},
        {u"alarms", Hex(s.alarms)},
        {u"error", Decimal(s.error)},
        {u"printer_lock", _bstr_t(FlagSet(s.printer_lock) ? u"locked" : u"unlocked")},
        {u"num_jobs_receiving_or_pending", Decimal(s.num_jobs_receiving_or_pending)},
        {u"num_jobs_inprogress", Decimal(s.num_jobs_inprogress)},
        {u"num_jobs_done_ok", Decimal(s.num_jobs_done_ok)},
        {u"num_jobs_done_error", Decimal(s.num_jobs_done_error)},
        {u"num_jobs_total", Decimal(s.num_jobs_total)},
        {u"action_id_next", Decimal(s.action_id_next)},
        {u"laminator_state", _bstr_t(lamStateToString(s.laminator_state))},
    };
    for (const auto& c : children) {
        b.Add(root, c.name, c.text);
        if (!b.ok) {
            return 0;  // nothing attached
        }
    }
    b.Append(document, root);
    return b.ok ? 1 : 0;
}

int QVStatusXML::addJobStatus(const QVJobStatus& s) {
    Builder b(document);
    IXMLDOMElementPtr root = b.Element(u"get_job_status");
    if (!root) {
        return 0;
    }
    b.Add(root, u"action_id", Decimal(s.action_id));
    b.Add(root, u"uuid", Uuid(s.uuid));
    b.Add(root, u"ready_for_next_job", _bstr_t(s.ready_for_next_job ? u"yes" : u"no"));
    if (!b.ok) {
        return 0;
    }
    IXMLDOMElementPtr printing = b.Container(root, u"status_printing");
    if (!b.ok) {
        return 0;
    }
    b.Add(printing, u"print_state", _bstr_t(jobStatusToString(s.print_state)));
    b.Add(printing, u"laminator_state", _bstr_t(lamStateToString(s.laminator_state)));
    b.Add(printing, u"position_in_transport", _bstr_t(jobStatusToString(s.position_in_transport)));
    b.Add(printing, u"error_code", Decimal(s.error_code));
    b.Add(printing, u"copies_done", Decimal(s.copies_done));
    b.Add(printing, u"copies_total_specified", Decimal(s.copies_total_specified));
    if (!b.ok) {
        return 0;
    }
    IXMLDOMElementPtr mag = b.Container(root, u"status_mag");
    if (!b.ok) {
        return 0;
    }
    b.Add(mag, u"mag_state", _bstr_t(magStatusToString(s.mag_state)));
    // The contact states are not taken from the record: both are written empty.
    IXMLDOMElementPtr contact = b.Container(root, u"status_contact");
    if (!b.ok) {
        return 0;
    }
    b.Add(contact, u"contact_state", _bstr_t(u""));
    IXMLDOMElementPtr contactless = b.Container(root, u"status_contactless");
    if (!b.ok) {
        return 0;
    }
    b.Add(contactless, u"contactless_state", _bstr_t(u""));
    if (!b.ok) {
        return 0;
    }
    b.Append(document, root);
    return b.ok ? 1 : 0;
}

int QVStatusXML::addMediaStatus(const ::MediaStatus& m) {
    Builder b(document);
    IXMLDOMElementPtr root = b.Element(u"get_media_status");
    if (!root) {
        return 0;
    }
    auto common = [&](IXMLDOMNode* block, std::int32_t type, const _bstr_t& part,
                      const _bstr_t& description, const _bstr_t& country, std::int32_t initial,
                      std::int32_t remaining) {
        b.Add(block, u"type", Decimal(type));
        b.Add(block, u"tarsen_part_number", part);
        b.Add(block, u"description", description);
        b.Add(block, u"oem_country", country);
        b.Add(block, u"initial_size", Decimal(initial));
        b.Add(block, u"panels_remaining", Decimal(remaining));
    };
    if (IXMLDOMElementPtr ribbon = b.Container(root, u"ribbon")) {
        const _MediaRibbonStatus& r = m.ribbon;
        common(ribbon, r.type, Text(r.tarsen_part_number), Text(r.description), Text(r.oem_country),
               r.initial_size, r.panels_remaining);
        b.Add(ribbon, u"panel_current", _bstr_t(panelToString(r.panel_current)));
        b.Add(ribbon, u"diam_ribbon_payout", Real(r.diam_ribbon_payout));
        b.Add(ribbon, u"diam_ribbon_takeup", Real(r.diam_ribbon_takeup));
    }
    if (noFilm == 0) {
        if (IXMLDOMElementPtr film = b.Container(root, u"film")) {
            const _MediaFilmStatus& f = m.film;
            common(film, f.type, Text(f.tarsen_part_number), Text(f.description),
                   Text(f.oem_country), f.initial_size, f.panels_remaining);
            b.Add(film, u"diam_film_payout", Real(f.diam_ribbon_payout));
            b.Add(film, u"diam_film_takeup", Real(f.diam_ribbon_takeup));
        }
    }
    const struct {
        const WCHAR* name;
        const _MediaStatusInfo& info;
    } laminates[] = {{u"top_laminate", m.top_laminate}, {u"bottom_laminate", m.bottom_laminate}};
    for (const auto& l : laminates) {
        if (IXMLDOMElementPtr block = b.Container(root, l.name)) {
            common(block, l.info.type, Text(l.info.tarsen_part_number), Text(l.info.description),
                   Text(l.info.oem_country), l.info.initial_size, l.info.panels_remaining);
        }
    }
    b.Append(document, root);
    return 1;
}

int QVStatusXML::addJobList(const QVJobList& list) {
    Builder b(document);
    IXMLDOMElementPtr root = b.Element(u"get_job_list");
    if (!root) {
        return 0;
    }
    const _QVJobInfo* entries = list.entries;
    for (std::int32_t i = 0; i < list.count; ++i) {
        Builder job(document);
        IXMLDOMElementPtr element = job.Element(u"job");
        if (!element) {
            continue;
        }
        job.Add(element, u"action_id", Decimal(entries[i].action_id));
        job.Add(element, u"uuid", Uuid(entries[i].uuid));
        job.Add(element, u"print_state", _bstr_t(jobStatusToString(entries[i].print_state)));
        if (job.ok) {
            b.Append(root, element);
        }
    }
    b.Append(document, root);
    return 1;
}

int QVStatusXML::addCardCount(const QVCardCount& c) {
    Builder b(document);
    IXMLDOMElementPtr root = b.Element(u"get_count");
    if (!root) {
        return 0;
    }
    b.Add(root, u"total_cards_done", Decimal(c.total_cards_done));
    b.Add(root, u"laminator_cards_laminated", Decimal(c.laminator_cards_laminated));
    b.Add(root, u"laminator_cards_processed", Decimal(c.laminator_cards_processed));
    b.Append(document, root);
    return 1;
}

int QVStatusXML::addUpTime(const QVUpTimes& t) {
    Builder b(document);
    IXMLDOMElementPtr root = b.Element(u"get_laminator_up_times");
    if (!root) {
        return 0;
    }
    b.Add(root, u"laminator_total_up_time",
          Unsigned(static_cast<std::uint32_t>(t.laminator_total_up_time)));
    b.Add(root, u"laminator_top_bulb_on_time",
          Unsigned(static_cast<std::uint32_t>(t.laminator_top_bulb_on_time)));
    b.Add(root, u"laminator_bottom_bulb_on_time",
          Unsigned(static_cast<std::uint32_t>(t.laminator_bottom_bulb_on_time)));
    b.Append(document, root);
    return 1;
}

int QVStatusXML::addSensorStatus(const _SENSOR& s) {
    Builder b(document);
    IXMLDOMElementPtr root = b.Element(u"get_sensor_status");
    if (!root) {
        return 1;
    }
    const bool film = noFilm == 0;
    auto fixed = [&](IXMLDOMNode* parent, const WCHAR* name, const WCHAR* text) {
        b.Add(parent, name, _bstr_t(text));
    };
    if (IXMLDOMElementPtr states = b.Container(root, u"sensor_states")) {
        if (film) {
            fixed(states, u"film_takeup_encoder", u"unknown");
        }
        fixed(states, u"ribbon_takeup_encoder", u"moving");
        fixed(states, u"ribbon_payout_encoder", u"moving");
        fixed(states, u"door_open", u"no");
        fixed(states, u"printer_lock_sensor_open",
              FlagSet(s.printer_lock_sensor_open) ? u"yes" : u"no");
        fixed(states, u"card_edge_blocked", u"no");
        fixed(states, u"card_exit_blocked", u"no");
        fixed(states, u"tricolor_state", u"yellow");
        fixed(states, u"head_cam_blocked", u"yes");
        if (film) {
            fixed(states, u"film_stripe_1_blocked", u"no");
            fixed(states, u"film_stripe_2_blocked", u"no");
        }
        fixed(states, u"card_feeder_blocked", u"yes");
        fixed(states, u"tricolor_error", u"0");
    }
    if (IXMLDOMElementPtr values = b.Container(root, u"sensor_values")) {
        static constexpr const WCHAR* kFixed[][2] = {
            {u"voltage_24", u"24.242001"}, {u"voltage_ac", u"110"},    {u"voltage_raw", u"744"},
            {u"mag_track_1", u"517"},      {u"mag_track_2", u"516"},   {u"mag_track_3", u"515"},
            {u"print_head_temp", u"38"},   {u"mag_head_type", u"507"}, {u"ribbon_bemf", u"514"},
            {u"tricolor_any", u"385"},     {u"tricolor_red", u"269"},  {u"tricolor_green", u"285"},
            {u"tricolor_blue", u"546"},
        };
        for (const auto& f : kFixed) {
            fixed(values, f[0], f[1]);
        }
        if (film) {
            b.Add(values, u"top_transfer_temp", Decimal(s.top_transfer_temp));
            b.Add(values, u"bot_transfer_temp", Decimal(s.bot_transfer_temp));
        }
    }
    if (IXMLDOMElementPtr lamStates = b.Container(root, u"laminator_sensor_states")) {
        fixed(lamStates, u"laminator_entry_blocked", u"no");
        fixed(lamStates, u"laminator_staging_blocked", u"no");
        fixed(lamStates, u"laminator_exit_blocked", u"no");
        fixed(lamStates, u"laminator_door_open", u"no");
    }
    if (IXMLDOMElementPtr lamValues = b.Container(root, u"laminator_sensor_values")) {
        fixed(lamValues, u"laminator_voltage_ac", u"110");
        fixed(lamValues, u"laminator_top_media_raw", u"851");
        fixed(lamValues, u"laminator_bottom_media_raw", u"791");
        b.Add(lamValues, u"laminator_top_temp", Decimal(s.laminator_top_temp));
        b.Add(lamValues, u"laminator_bottom_temp", Decimal(s.laminator_bottom_temp));
    }
    b.Append(document, root);
    return 1;
}

}  // namespace Corvix
