// Printer connections in the client: "\\server\queue" of another server reaches that
// server's service, a spooler of another root found through HKLM's table of servers, over
// its socket, whose peer must be the account that owns that root (the server's system
// account). Each user's connections are kept in HKCU "Printers\Connections".
#pragma once

#include <string>
#include <vector>

#include "base/wintypes.h"
#include "wire.h"

namespace corvix::spooler {

struct RemoteServer {
    int fd = -1;          // the connection to the server's service
    std::u16string name;  // "\\SRV"
};

// This machine's own server name: HKLM "...\Print" "ServerName", else the computer name.
std::u16string OwnServerName();

// For a name "\\SRV\queue" of another server: connects to it (`out`) and gives the queue's
// name there. True with no connection for every other name (this machine's own server name
// included). False with `err`: an unknown server (ERROR_INVALID_PRINTER_NAME), a server whose
// service does not answer (RPC_S_SERVER_UNAVAILABLE), a socket that another account serves
// (ERROR_ACCESS_DENIED).
bool ResolveConnection(const std::u16string& name, RemoteServer* out, std::u16string* queue,
                       DWORD* err);

// This user's connections ("\\SRV\queue"), from HKCU.
std::vector<std::u16string> ConnectionNames();

// A queue of the server as this client shows it: its server, its full name, a network queue.
void AsConnection(const std::u16string& server, PrinterRec* p);

}  // namespace corvix::spooler
