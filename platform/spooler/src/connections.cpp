// Printer connections: resolving "\\server\queue", and the connection entries of the client
// (AddPrinterConnectionW, DeletePrinterConnectionW).
#include "connections.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "base/codepage.h"
#include "base/paths.h"
#include "base/wstr.h"
#include "clientcore.h"
#include "registry/regkey.h"
#include "spooler/driverui.h"
#include "spooler/winddiui.h"

namespace corvix::spooler {

namespace {

namespace fs = std::filesystem;

// Relative to HKEY_LOCAL_MACHINE, while kConnections below is relative to HKEY_CURRENT_USER, so
// the table of servers is the machine's and the connections are the user's.
const std::u16string kPrintKey = u"SYSTEM\\CurrentControlSet\\Control\\Print";
const std::u16string kConnections = u"Printers\\Connections";

// The buffer starts zeroed and its last byte is never offered to gethostname, so the string ends
// even if a long name is cut. Only the first label is kept: "pc1.example.org" gives "\\pc1", and a
// name without a dot stays whole.
std::u16string HostName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string h(host);
    h = h.substr(0, h.find('.'));
    return u"\\\\" + corvix::Utf8ToUtf16(h);
}

// "\\SRV\Q" split; false for a name of another form.
bool Split(const std::u16string& name, std::u16string* server, std::u16string* queue) {
    if (name.size() < 3 || name[0] != u'\\' || name[1] != u'\\')
        return false;
    // The search starts behind the leading backslashes. For "\\SRV\Q" the cut is 5, giving "\\SRV"
    // and "Q". An empty server (cut at 2) or an empty queue (nothing behind the cut) is refused,
    // and the outputs are written only on success.
    auto cut = name.find(u'\\', 2);
    if (cut == std::u16string::npos || cut == 2 || cut + 1 >= name.size())
        return false;
    *server = name.substr(0, cut);
    *queue = name.substr(cut + 1);
    return true;
}

// The HKCU key of a connection: ",,SRV,Q".
std::u16string ConnectionKey(const std::u16string& server, const std::u16string& queue) {
    // `server` must still carry its two leading backslashes, as Split leaves them, because
    // substr(2) drops them unchecked.
    return kConnections + u"\\,," + server.substr(2) + u"," + queue;
}

}  // namespace

std::u16string OwnServerName() {
    registry::Key k;
    std::u16string v;
    // The value may be stored with or without the backslashes: "SRV" and "\\SRV" both come back as
    // "\\SRV". A missing or empty value falls through to the computer name.
    if (k.Open(HKEY_LOCAL_MACHINE, kPrintKey, KEY_READ) == ERROR_SUCCESS &&
        k.QueryString(u"ServerName", v) == ERROR_SUCCESS && !v.empty())
        return v.rfind(u"\\\\", 0) == 0 ? v : u"\\\\" + v;
    return HostName();
}

bool ResolveConnection(const std::u16string& name, RemoteServer* out, std::u16string* queue,
                       DWORD* err) {
    std::u16string server;
    // Both the configured name and the computer name count as this machine. Split has already
    // filled `queue` by then, but `out` is untouched, so its fd of -1 tells the caller that no
    // connection was made.
    if (!Split(name, &server, queue) || corvix::IEquals(server, OwnServerName()) ||
        corvix::IEquals(server, HostName()))
        return true;
    registry::Key k;
    std::u16string root;
    if (k.Open(HKEY_LOCAL_MACHINE, kPrintKey + u"\\Servers\\" + server.substr(2), KEY_READ) !=
            ERROR_SUCCESS ||
        k.QueryString(u"Root", root) != ERROR_SUCCESS || root.empty()) {
        *err = ERROR_INVALID_PRINTER_NAME;
        return false;
    }
    fs::path rootPath = corvix::Utf16ToUtf8(root);
    // The owner read here is what the socket's peer is compared with below. The server is known at
    // this point, so a missing root is reported as unavailable and not as an invalid name.
    struct stat st {};
    if (::stat(rootPath.c_str(), &st) != 0) {
        *err = RPC_S_SERVER_UNAVAILABLE;
        return false;
    }
    int fd = ConnectSocket((rootPath / "run" / "spoolerd.sock").string());
    if (fd < 0) {
        *err = RPC_S_SERVER_UNAVAILABLE;
        return false;
    }
    // Only the account that owns the server's root serves it: a socket that another account
    // put in its place never hears the client's requests.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != st.st_uid) {
        ::close(fd);
        *err = ERROR_ACCESS_DENIED;
        return false;
    }
    // From here the caller owns the descriptor and must close it.
    out->fd = fd;
    out->name = server;
    return true;
}

std::vector<std::u16string> ConnectionNames() {
    std::vector<std::u16string> out;
    registry::Key k;
    std::vector<std::u16string> keys;
    // A key that cannot be opened or listed yields an empty list, not an error.
    if (k.Open(HKEY_CURRENT_USER, kConnections, KEY_READ) != ERROR_SUCCESS ||
        k.SubKeyNames(keys) != ERROR_SUCCESS)
        return out;
    for (auto& key : keys) {
        // ",,SRV,Q"; a queue name may hold commas, a server name does not.
        if (key.size() < 5 || key.compare(0, 2, u",,") != 0)
            continue;
        // The first comma after the prefix ends the server name, so ",,SRV,A,B" becomes
        // "\\SRV\A,B".
        auto cut = key.find(u',', 2);
        if (cut == std::u16string::npos || cut == 2 || cut + 1 >= key.size())
            continue;
        out.push_back(u"\\\\" + key.substr(2, cut - 2) + u"\\" + key.substr(cut + 1));
    }
    return out;
}

// `p->name` must be the bare queue name on entry; a second call on the same record would put the
// server in front twice.
void AsConnection(const std::u16string& server, PrinterRec* p) {
    p->server = server;
    p->name = server + u"\\" + p->name;
    p->attributes = (p->attributes | PRINTER_ATTRIBUTE_NETWORK) & ~PRINTER_ATTRIBUTE_LOCAL;
}

}  // namespace corvix::spooler

using namespace corvix::spooler;

namespace {

// The driver's printer event in this process, through the client's own copy of the driver.
void ConnectionEvent(HANDLE h, LPWSTR name, INT event) {
    auto ui = DriverUi::Load(h);
    // A driver that does not load or lacks the export is skipped. Exceptions are swallowed so that
    // none leaves through the extern "C" callers, and the event's outcome never changes theirs.
    if (auto fn =
            ui ? reinterpret_cast<PFN_DrvPrinterEvent>(ui->Proc("DrvPrinterEvent")) : nullptr) {
        try {
            fn(name, event, 0, 0);
        } catch (...) {
        }
    }
}

}  // namespace

extern "C" {

// The entry is written only after the printer has opened and its driver was fetched, so a failure
// in either leaves no new connection behind. The driver event comes last, once the entry exists.
BOOL AddPrinterConnectionW(LPWSTR pName) {
    std::u16string server, queue;
    if (pName == nullptr || !corvix::spooler::Split(pName, &server, &queue)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    HANDLE h = nullptr;
    if (!OpenPrinterW(pName, &h, nullptr))
        return FALSE;
    // The client prints with its own copy of the queue's driver.
    DWORD need = 0;
    // This call only asks for the size. The extra bytes below keep the buffer non-empty even if
    // `need` stays 0.
    GetPrinterDriverW(h, nullptr, 1, nullptr, 0, &need);
    std::vector<BYTE> buf(need + 8);
    if (!GetPrinterDriverW(h, nullptr, 1, buf.data(), static_cast<DWORD>(buf.size()), &need)) {
        // Saved first, since ClosePrinter may overwrite the thread's last error.
        DWORD err = GetLastError();
        ClosePrinter(h);
        SetLastError(err);
        return FALSE;
    }
    corvix::registry::Key k;
    LSTATUS rc =
        k.Create(HKEY_CURRENT_USER, corvix::spooler::ConnectionKey(server, queue), KEY_ALL_ACCESS);
    if (rc == ERROR_SUCCESS)
        rc = k.SetString(u"Server", server);
    if (rc != ERROR_SUCCESS) {
        ClosePrinter(h);
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    ConnectionEvent(h, pName, PRINTER_EVENT_ADD_CONNECTION);
    ClosePrinter(h);
    return TRUE;
}

BOOL DeletePrinterConnectionW(LPWSTR pName) {
    std::u16string server, queue;
    if (pName == nullptr || !corvix::spooler::Split(pName, &server, &queue)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    std::u16string key = corvix::spooler::ConnectionKey(server, queue);
    corvix::registry::Key k;
    // Opened only to prove that the entry exists, so deleting an unknown connection fails before
    // any driver is called.
    if (k.Open(HKEY_CURRENT_USER, key, KEY_READ) != ERROR_SUCCESS) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    k.Close();
    // The driver hears of it when the server answers; the entry goes either way.
    HANDLE h = nullptr;
    if (OpenPrinterW(pName, &h, nullptr)) {
        ConnectionEvent(h, pName, PRINTER_EVENT_DELETE_CONNECTION);
        ClosePrinter(h);
    }
    corvix::registry::Key parent;
    // The tree is deleted through its parent, by the last part of the path:
    // "Printers\Connections\,,SRV,Q" gives ",,SRV,Q".
    LSTATUS rc = parent.Open(HKEY_CURRENT_USER, u"Printers\\Connections", KEY_ALL_ACCESS);
    if (rc == ERROR_SUCCESS)
        rc = parent.DeleteTree(key.substr(key.rfind(u'\\') + 1));
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
