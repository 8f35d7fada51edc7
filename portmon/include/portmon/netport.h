// The port record of the network port monitor CorvixPM: what OpenPort returns as the port
// handle. The language monitor that wraps a network port includes this header to end a
// command exchange (statusOnly) and to find the port's address in the registry.
#pragma once

#include "base/wintypes.h"
#include "net/winsock.h"

// The monitor's installed name and the registry key of its ports, under HKEY_LOCAL_MACHINE;
// each port's key holds "IPADDRESS" (REG_DWORD, network byte order).
inline constexpr const WCHAR* kNetPortMonitorName =
    u"Tarsen KWX Series Q Card Printer Network Port Monitor";
inline constexpr const WCHAR* kNetPortsKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\"
    u"Tarsen KWX Series Q Card Printer Network Port Monitor\\Ports";

struct NetPortMonitor;

constexpr DWORD NETPORT_DOC_OPEN = 8;          // `flags` while a document is open
constexpr std::size_t NETPORT_NAME_MAX = 247;  // characters of a port name

struct NetPort {
    NetPort* next;
    WCHAR name[NETPORT_NAME_MAX + 1];
    SOCKET socket;  // INVALID_SOCKET while no connection is open
    DWORD flags;
    // Set to 1 before EndDocPort to end a command exchange: EndDocPort then only closes the
    // connection and sets it back to 0, leaving the document and its job alone.
    DWORD statusOnly;
    LPWSTR printerName;  // copy of the queue name given to StartDocPort
    HANDLE hPrinter;     // that queue, opened by StartDocPort
    DWORD jobId;
    ULONG address;  // IPv4, network byte order, loaded at StartDocPort
    NetPortMonitor* monitor;
};
