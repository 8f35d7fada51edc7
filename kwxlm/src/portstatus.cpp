/*
 * Makes one pass over the ports and tells the spooler whether each examined printer is fine,
 * silent or in need of attention. Reachability and pooling come from replaceable probes, and a
 * pooled printer is also asked for its status. CQVCPortList runs the pass while holding its mutex.
 */
#include "kwxlm/portstatus.h"

#include "kwxlm/cmds.h"
#include "kwxlm/protocol.h"
#include "printer/queries.h"
#include "spooler/winspool.h"

namespace {

// The port list is locked during a pass, so a longer timeout also delays adding, finding and
// closing ports.
constexpr DWORD kStatusTimeoutMs = 1000;
// The printer's "no error" variant in a status reply.
constexpr DWORD kReplyNoError = 4016;

enum class Seen { Clear, NoAnswer, PrinterError };

void SetStatus(CQVCPort* port, Seen seen, bool pooled) {
    PORT_INFO_3W info{};
    info.pszStatus = nullptr;
    // The spooler withholds jobs from a port with error severity, so a pool can use another port;
    // a single port only shows the message.
    const DWORD severity = pooled ? PORT_STATUS_TYPE_ERROR : PORT_STATUS_TYPE_INFO;
    switch (seen) {
        case Seen::Clear:
            info.dwStatus = 0;
            info.dwSeverity = PORT_STATUS_TYPE_INFO;
            break;
        case Seen::NoAnswer:
            info.dwStatus = PORT_STATUS_OFFLINE;
            info.dwSeverity = severity;
            break;
        case Seen::PrinterError:
            info.dwStatus = PORT_STATUS_USER_INTERVENTION;
            info.dwSeverity = severity;
            break;
    }
    // A failure only leaves the old status shown.
    SetPortW(nullptr, const_cast<LPWSTR>(port->PortName()), 3, reinterpret_cast<LPBYTE>(&info));
    // A printer that reports an error has still answered, so only silence marks it offline.
    port->Cmds()->SetOffline(seen == Seen::NoAnswer);
}

}  // namespace

PortStatusProbes DefaultPortStatusProbes() {
    return {&corvix::printer::IsPrinterReachable, &corvix::printer::IsPooledPrinter};
}

void PortStatusPass(const std::vector<CQVCPort*>& ports, const PortStatusProbes& probes) {
    for (CQVCPort* port : ports) {
        // A port with an open action is left alone, and one without a command object could not be
        // asked.
        if (port->m_bActionOpen || port->IsNulPort() || !port->Cmds())
            continue;
        const bool pooled = probes.pooled(port->PrinterNameNow().c_str());
        if (port->IsNetworkPort()) {
            if (!probes.reachable(GetPortIpAddress(port->PortName()))) {
                SetStatus(port, Seen::NoAnswer, pooled);
                continue;
            }
            // For a network port outside a pool, being reachable is enough to clear the status.
            if (!pooled) {
                SetStatus(port, Seen::Clear, pooled);
                continue;
            }
        } else if (!pooled) {
            continue;  // an ordinary USB queue costs nothing
        }
        QVCResponseHdr reply{};
        if (port->Cmds()->TransceiveStatus(&reply, kStatusTimeoutMs) != 1) {
            SetStatus(port, Seen::NoAnswer, pooled);
            continue;
        }
        const DWORD error = GetResponseError(reply);
        // Both 0 and 4016 clear the status; another code, such as 4015, asks for user
        // intervention.
        SetStatus(port, error == 0 || error == kReplyNoError ? Seen::Clear : Seen::PrinterError,
                  pooled);
    }
}
