/*
 * Offers a small set of WinInet calls over libcurl. A caller goes from InternetOpenW through
 * InternetConnectW and HttpOpenRequestW to HttpSendRequestW, and each new handle copies what it
 * needs from its parent, so the parent may be closed afterwards. Sending runs the whole transfer
 * and stores the reply in the request handle; HttpQueryInfoW and InternetReadFile then serve it
 * from memory. Live handles are kept in one set, and each call looks up the handle it is given
 * there. The lock guards the set, not the fields of a handle, so a handle must not be used by two
 * threads at once or closed while in use.
 */
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "base/codepage.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "curl_session.h"
#include "inet/wininet.h"

namespace {

enum class Kind { Internet, Connection, Request };

// One type serves all three kinds. The agent is set at every level, server and port from the
// connection down, and the remaining fields only on a request.
struct Handle {
    Kind kind;
    std::string agent;
    std::string server;
    INTERNET_PORT port = 0;
    std::string verb, path;
    bool sent = false;
    long status = 0;
    std::string body;
    std::size_t readPos = 0;
};

std::mutex g_lock;
std::set<Handle*> g_handles;

// The set owns the handle from here on; InternetCloseHandle is what deletes it.
Handle* Register(std::unique_ptr<Handle> h) {
    std::lock_guard<std::mutex> lock(g_lock);
    Handle* raw = h.release();
    g_handles.insert(raw);
    return raw;
}

// The live handle of that kind, else null with ERROR_INVALID_HANDLE or the type error.
Handle* Find(HINTERNET handle, Kind kind) {
    std::lock_guard<std::mutex> lock(g_lock);
    // The value is only compared as a pointer until it is found in the set, so null or an already
    // closed handle is answered with an error without being dereferenced.
    auto it = g_handles.find(static_cast<Handle*>(handle));
    if (it == g_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((*it)->kind != kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return *it;
}

// Accepts 0x21 to 0x7E, so a blank or line break fails the whole text and cannot end up in a URL
// or header. Null counts as empty and succeeds, so callers that need a value must test for empty.
// On failure `out` may hold the part already copied.
bool Narrow(LPCWSTR text, std::string* out) {
    out->clear();
    if (text == nullptr)
        return true;
    for (; *text; ++text) {
        if (*text < 0x21 || *text > 0x7e)
            return false;
        out->push_back(static_cast<char>(*text));
    }
    return true;
}

// A host name or numeric address: nothing that could change what the URL names.
bool ValidServer(const std::string& server) {
    if (server.empty())
        return false;
    // A colon is refused as well: the port arrives as its own argument, and "host:8443" is not a
    // valid server here.
    for (char c : server) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::string ReadFileText(const std::filesystem::path& path) {
    struct stat st {};
    // Anything but a regular file reads as empty, like a missing one, so either certificate source
    // may be absent.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The system's store followed by the root's trusted certificates, as one PEM text.
std::string TrustedCertificates() {
    std::string pem;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // libcurl's own built-in bundle path is preferred; the fixed path is used when it reports
    // none.
    const char* system = (info != nullptr && info->cainfo != nullptr)
                             ? info->cainfo
                             : "/etc/ssl/certs/ca-certificates.crt";
    pem = ReadFileText(system);
    // Without this line end, the first certificate's BEGIN line of the second file could join the
    // last END line of the first.
    if (!pem.empty() && pem.back() != '\n')
        pem.push_back('\n');
    pem += ReadFileText(corvix::MapWindowsPath(u"C:\\Windows\\System32\\certs\\trusted.pem"));
    return pem;
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Timeouts count as failure to connect, even when the limit for the whole request ran out after
// connecting. Codes not listed become an aborted connection.
DWORD ErrorOf(CURLcode code) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ISSUER_ERROR:
            return ERROR_INTERNET_SEC_CERT_ERRORS;
        case CURLE_COULDNT_RESOLVE_HOST:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        default:
            return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

}  // namespace

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR, LPCWSTR, DWORD) {
    if (accessType != INTERNET_OPEN_TYPE_DIRECT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto h = std::make_unique<Handle>();
    h->kind = Kind::Internet;
    if (!Narrow(agent, &h->agent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Register(std::move(h));
}

HINTERNET InternetConnectW(HINTERNET internet, LPCWSTR server, INTERNET_PORT port, LPCWSTR, LPCWSTR,
                           DWORD service, DWORD, DWORD_PTR) {
    Handle* parent = Find(internet, Kind::Internet);
    if (parent == nullptr)
        return nullptr;
    if (service != INTERNET_SERVICE_HTTP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto h = std::make_unique<Handle>();
    h->kind = Kind::Connection;
    if (!Narrow(server, &h->server) || !ValidServer(h->server)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    h->agent = parent->agent;
    // Port 0 selects 443.
    h->port = port == 0 ? INTERNET_DEFAULT_HTTPS_PORT : port;
    return Register(std::move(h));
}

HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR, LPCWSTR,
                           LPCWSTR*, DWORD flags, DWORD_PTR) {
    Handle* parent = Find(connection, Kind::Connection);
    if (parent == nullptr)
        return nullptr;
    if ((flags & INTERNET_FLAG_SECURE) == 0) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    auto h = std::make_unique<Handle>();
    h->kind = Kind::Request;
    // A null path comes out of Narrow as empty, so emptiness is tested before the first character
    // is looked at.
    if (!Narrow(verb, &h->verb) || !Narrow(objectName, &h->path) || h->path.empty() ||
        h->path[0] != '/') {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    if (h->verb.empty())
        h->verb = "GET";
    if (h->verb != "GET" && h->verb != "POST") {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    h->agent = parent->agent;
    h->server = parent->server;
    h->port = parent->port;
    return Register(std::move(h));
}

BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD, LPVOID optional,
                      DWORD optionalLength) {
    Handle* h = Find(request, Kind::Request);
    if (h == nullptr)
        return FALSE;
    // Refused before any traffic, so the caller never gets a reply to a request that was sent
    // without its headers or body.
    if ((headers != nullptr && headers[0] != 0) || (optional != nullptr && optionalLength > 0)) {
        // The support exchange sends neither; nothing else uses this stand-in.
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    char errbuf[CURL_ERROR_SIZE];
    corvix::inet::detail::EasyHandle curl = corvix::inet::detail::NewEasy(errbuf);
    if (!curl) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    CURL* c = curl.get();
    const std::string url = "https://" + h->server + ":" + std::to_string(h->port) + h->path;
    std::string pem = TrustedCertificates();
    // NOCOPY makes libcurl read the certificates straight from `pem`, which must therefore stay
    // alive and unchanged until the transfer ends.
    curl_blob blob{pem.data(), pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_USERAGENT, h->agent.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Clears libcurl's default certificate file and folder, leaving the blob below as the source
    // of trusted certificates.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    // A redirect is handed back as its 3xx status instead of leading the request to a server the
    // caller did not name.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    if (h->verb == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // With no post fields set, libcurl would ask its read callback for a body, which by
        // default reads standard input.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    }
    std::string body;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(c);
    // Only transport failures end here; a 404 is a completed request and returns TRUE. The reply
    // is collected in a local string, so a failed resend leaves the handle's earlier reply as it
    // was.
    if (code != CURLE_OK) {
        SetLastError(ErrorOf(code));
        return FALSE;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    h->sent = true;
    h->status = status;
    h->body = std::move(body);
    h->readPos = 0;
    return TRUE;
}

BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read) {
    Handle* h = Find(request, Kind::Request);
    if (h == nullptr || read == nullptr || (buffer == nullptr && toRead > 0)) {
        if (h != nullptr)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *read = 0;
    if (!h->sent) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return FALSE;
    }
    // `readPos` never passes the body's size, so this cannot wrap. A body of 10 bytes read 4 at a
    // time yields 4, 4, 2 and then 0, with TRUE each time.
    const std::size_t left = h->body.size() - h->readPos;
    const std::size_t n = left < toRead ? left : toRead;
    if (n > 0)
        std::memcpy(buffer, h->body.data() + h->readPos, n);
    h->readPos += n;
    *read = static_cast<DWORD>(n);
    return TRUE;
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength,
                    LPDWORD) {
    Handle* h = Find(request, Kind::Request);
    if (h == nullptr)
        return FALSE;
    // The low 16 bits name the item and the flags lie above them: 0x20000013 masks to 19, the
    // status code.
    if (bufferLength == nullptr || (infoLevel & 0xffff) != HTTP_QUERY_STATUS_CODE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!h->sent) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        if (buffer == nullptr || *bufferLength < sizeof(DWORD)) {
            *bufferLength = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        const DWORD status = static_cast<DWORD>(h->status);
        // Copied bytewise because the caller's buffer need not be aligned for a DWORD.
        std::memcpy(buffer, &status, sizeof status);
        *bufferLength = sizeof(DWORD);
        return TRUE;
    }
    const std::string text = std::to_string(h->status);
    // Lengths are in bytes. For "200" the buffer needs 8, terminator included, and that is what a
    // too small buffer is told; on success the length reported is 6, without the terminator.
    const DWORD need = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
    if (buffer == nullptr || *bufferLength < need) {
        *bufferLength = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    WCHAR* out = static_cast<WCHAR*>(buffer);
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<WCHAR>(text[i]);
    out[text.size()] = 0;
    *bufferLength = need - static_cast<DWORD>(sizeof(WCHAR));
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_handles.find(static_cast<Handle*>(handle));
    if (it == g_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Done under the lock, so Find cannot hand out the handle between its deletion and its removal
    // from the set. Handles opened from this one stay valid.
    delete *it;
    g_handles.erase(it);
    return TRUE;
}
