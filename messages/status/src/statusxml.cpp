// The status message object and its general and job status readers.
#include <cstring>

#include "qvj/numbers.h"
#include "qvj/pattern.h"
#include "qvj/status.h"
#include "rpc/rpc.h"
#include "statusread.h"

namespace Corvix {
using qvj::status::Chars;
using qvj::status::ReadHex;
using qvj::status::ReadSignedDecimal;

QVStatusXML::QVStatusXML() : document(nullptr), noFilm(0) {}

QVStatusXML::QVStatusXML(const QVStatusXML& other)
    : document(other.document), noFilm(other.noFilm) {}

QVStatusXML::~QVStatusXML() = default;

QVStatusXML& QVStatusXML::operator=(const QVStatusXML& other) {
    // The smart pointer changes nothing when both hold the same document.
    document = other.document;
    noFilm = other.noFilm;
    return *this;
}

int QVStatusXML::ParseStatus(const WCHAR& xml, int, QVGeneralStatus& status) {
    return qvj::ReadReply(&xml, {u"get_general_status"}, qvj::ResultRule::kLoadedReply,
                          [&](IXMLDOMNode* root) { return parseStatus(root, status); });
}

int QVStatusXML::ParseJobStatus(const WCHAR& xml, int, QVJobStatus& status) {
    return qvj::ReadReply(&xml, {u"get_job_status"}, qvj::ResultRule::kLoadedReply,
                          [&](IXMLDOMNode* root) { return parseJobStatus(root, status); });
}

int QVStatusXML::parseStatus(IXMLDOMNode* node, QVGeneralStatus& status) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        using qvj::TextEquals;
        // Only the twelve fields below; the text is fetched once a name matches.
        enum Field {
            kNone,
            kPrinterState,
            kAlarms,
            kError,
            kLock,
            kPending,
            kInProgress,
            kDoneOk,
            kDoneError,
            kTotal,
            kActionId,
            kLaminator,
            kParamCounter
        };
        static constexpr struct {
            const WCHAR* name;
            Field field;
        } kFields[] = {
            {u"printer_state", kPrinterState},
            {u"alarms", kAlarms},
            {u"error", kError},
            {u"printer_lock", kLock},
            {u"num_jobs_receiving_or_pending", kPending},
            {u"num_jobs_inprogress", kInProgress},
            {u"num_jobs_done_ok", kDoneOk},
            {u"num_jobs_done_error", kDoneError},
            {u"num_jobs_total", kTotal},
            {u"action_id_next", kActionId},
            {u"laminator_state", kLaminator},
            {u"param_chg_counter", kParamCounter},
        };
        const auto* entry = qvj::FindField(kFields, name);
        const Field field = entry != nullptr ? entry->field : kNone;
        if (field == kNone) {
            return;
        }
        qvj::OwnedText value;
        if (!qvj::NodeText(child, value)) {
            return;
        }
        const WCHAR* text = value.Chars();
        switch (field) {
            case kPrinterState:
                status.printer_state = printerStateToInt(text);
                break;
            case kAlarms:
                ReadHex(text, status.alarms);
                break;
            case kError:
                ReadSignedDecimal(text, status.error);
                break;
            case kLock:
                status.printer_lock = TextEquals(text, u"locked");
                break;
            case kPending:
                status.num_jobs_receiving_or_pending = qvj::WideToLong(text);
                break;
            case kInProgress:
                status.num_jobs_inprogress = qvj::WideToLong(text);
                break;
            case kDoneOk:
                status.num_jobs_done_ok = qvj::WideToLong(text);
                break;
            case kDoneError:
                status.num_jobs_done_error = qvj::WideToLong(text);
                break;
            case kTotal:
                status.num_jobs_total = qvj::WideToLong(text);
                break;
            case kActionId:
                status.action_id_next = qvj::WideToLong(text);
                break;
            case kLaminator:
                status.laminator_state = lamStateToInt(text);
                break;
            case kParamCounter:
                status.param_chg_counter = qvj::WideToLong(text);
                break;
            case kNone:
                break;
        }
    });
}

int QVStatusXML::parseJobStatus(IXMLDOMNode* node, QVJobStatus& status) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        using qvj::TextEquals;
        if (TextEquals(name, u"status_printing")) {
            parseJobPrinting(child, status);
            return;
        }
        if (TextEquals(name, u"status_mag") || TextEquals(name, u"status_contact") ||
            TextEquals(name, u"status_contactless")) {
            getStatus(child, status);
            return;
        }
        const bool actionId = TextEquals(name, u"action_id");
        const bool uuid = !actionId && TextEquals(name, u"uuid");
        const bool ready = !actionId && !uuid && TextEquals(name, u"ready_for_next_job");
        if (!actionId && !uuid && !ready) {
            return;
        }
        qvj::OwnedText value;
        if (!qvj::NodeText(child, value)) {
            return;
        }
        if (actionId) {
            status.action_id = qvj::WideToLong(value.Chars());
        } else if (uuid) {
            // A text that is no UUID (braces included) leaves the field as it was.
            qvj::status::ReadUuid(child, status.uuid);
        } else {
            status.ready_for_next_job = TextEquals(value.Chars(), u"yes") ? 1 : 0;
        }
    });
}

int QVStatusXML::parseJobPrinting(IXMLDOMNode* node, QVJobStatus& status) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        using qvj::TextEquals;
        enum Field { kNone, kCopiesDone, kCopiesTotal, kErrorCode, kPrint, kLaminator, kPosition };
        static constexpr struct {
            const WCHAR* name;
            Field field;
        } kFields[] = {
            {u"copies_done", kCopiesDone},    {u"copies_total_specified", kCopiesTotal},
            {u"error_code", kErrorCode},      {u"print_state", kPrint},
            {u"laminator_state", kLaminator}, {u"position_in_transport", kPosition},
        };
        const auto* entry = qvj::FindField(kFields, name);
        const Field field = entry != nullptr ? entry->field : kNone;
        if (field == kNone) {
            return;
        }
        qvj::OwnedText value;
        if (!qvj::NodeText(child, value)) {
            return;
        }
        const WCHAR* text = value.Chars();
        switch (field) {
            case kCopiesDone:
                status.copies_done = qvj::WideToLong(text);
                break;
            case kCopiesTotal:
                status.copies_total_specified = qvj::WideToLong(text);
                break;
            case kErrorCode:
                status.error_code = static_cast<std::uint16_t>(
                    static_cast<std::uint32_t>(qvj::WideToLong(text)) & 0xFFFFu);
                break;
            case kPrint:
                status.print_state = jobStatusToInt(text);
                break;
            case kLaminator:
                status.laminator_state = lamStateToInt(text);
                break;
            case kPosition:
                status.position_in_transport = jobStatusToInt(text);
                break;
            case kNone:
                break;
        }
    });
}

int QVStatusXML::getStatus(IXMLDOMNode* node, QVJobStatus& status) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        using qvj::TextEquals;
        JOB_STATUS* field = nullptr;
        if (TextEquals(name, u"mag_state")) {
            field = &status.mag_state;
        } else if (TextEquals(name, u"contact_state")) {
            field = &status.contact_state;
        } else if (TextEquals(name, u"contactless_state")) {
            field = &status.contactless_state;
        } else {
            return;
        }
        qvj::OwnedText value;
        if (qvj::NodeText(child, value)) {
            *field = jobStatusToInt(value.Chars());
        }
    });
}

PRINTER_STATE QVStatusXML::printerStateToInt(const WCHAR* text) {
    return qvj::words::PrinterStateToInt(text);
}
LAM_STATE QVStatusXML::lamStateToInt(const WCHAR* text) {
    return qvj::words::LamStateToInt(text);
}
JOB_STATUS QVStatusXML::jobStatusToInt(const WCHAR* text) {
    return qvj::words::JobStatusToInt(text);
}
JOB_STATUS QVStatusXML::jobStatusToInt(const char* text) {
    return qvj::words::JobStatusToInt(text);
}
int QVStatusXML::sideToInt(const char* text) {
    return qvj::words::SideToInt(text);
}
const WCHAR* QVStatusXML::printerStateToString(PRINTER_STATE state) {
    return qvj::words::PrinterStateToString(state);
}
const WCHAR* QVStatusXML::lamStateToString(LAM_STATE state) {
    return qvj::words::LamStateToString(state);
}
const WCHAR* QVStatusXML::jobStatusToString(JOB_STATUS status) {
    return qvj::words::JobStatusToString(status);
}
const WCHAR* QVStatusXML::magStatusToString(JOB_STATUS status) {
    return qvj::words::MagStatusToString(status);
}
const WCHAR* QVStatusXML::panelToString(int panel) {
    return qvj::words::PanelToString(panel);
}
const WCHAR* QVStatusXML::sideToString(int side) {
    return qvj::words::SideToString(side);
}

}  // namespace Corvix
