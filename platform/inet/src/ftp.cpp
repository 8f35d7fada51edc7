/*
 * Lists folders and downloads files over FTP, each call running one blocking libcurl transfer from
 * start to finish. FtpListNames and FtpDownload both begin with Open, which checks the server name
 * and prepares the handle; they then add their own callbacks, run the transfer and let Finish turn
 * libcurl's code into a result. During the transfer libcurl calls back: OnHeader notes refusals in
 * the Session, OnListData or OnFileData takes the bytes, and OnProgress asks the caller whether to
 * go on. The Session and the sinks live on the stack of the running call, and libcurl holds plain
 * pointers to them.
 */
#include "inet/ftp.h"

#include <cstdio>
#include <system_error>

#include "curl_session.h"

namespace corvix::inet {

namespace {

using detail::EasyHandle;

// A listing longer than this is no firmware folder; it is refused rather than held.
constexpr std::size_t kMaxListing = 1 << 20;

bool UnreservedUrlChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Works on unsigned bytes, so that a byte above 0x7F still gives table indexes from 0 to 15. A
// blank (0x20) becomes "%20" and the byte 0xE9 becomes "%E9".
std::string PercentEncode(const std::string& segment) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : segment) {
        if (UnreservedUrlChar(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// A server name is a host (or "host:port"): nothing that would change what the URL means.
bool ValidServer(const std::string& server) {
    if (server.empty()) {
        return false;
    }
    for (unsigned char c : server) {
        // In a URL "@" would turn the text before it into a user name, and "/", "?" or "#" would
        // end the host early. The colon is let through for "host:port".
        if (c <= ' ' || c >= 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' ||
            c == '%') {
            return false;
        }
    }
    return true;
}

// Members are destroyed in reverse order, so the handle goes first, while the buffer and the reply
// text its options point to still exist. Keep `curl` last.
struct Session {
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string last_reply;
    EasyHandle curl;
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* session = static_cast<Session*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    // The last refusal is what a failure reports ("530 Login incorrect."); the "221" of the
    // closing QUIT is not.
    if (line.size() >= 3 && (line[0] == '4' || line[0] == '5')) {
        session->last_reply = line;
    }
    // libcurl aborts the transfer unless the callback reports the full length as consumed, so this
    // holds for ignored lines too.
    return size * count;
}

// An ok result means only that the handle is ready; nothing has been sent yet. The handle keeps
// the address of `session`, so the caller must leave it in place until the transfer is over.
FtpResult Open(const FtpLogin& login, const std::string& path, Session* session) {
    FtpResult result;
    if (!ValidServer(login.server)) {
        result.error = "Invalid FTP server name";
        return result;
    }
    session->curl = detail::NewEasy(session->errbuf);
    if (!session->curl) {
        result.error = "Cannot start an FTP session";
        return result;
    }
    CURL* c = session->curl.get();
    const std::string url = FtpUrl(login, path);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, login.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, login.password.c_str());
    // The path goes to the server whole (one RETR/NLST), no CWD walk.
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, session);
    result.ok = true;
    return result;
}

FtpResult Finish(CURLcode code, const Session& session) {
    FtpResult result;
    if (code == CURLE_OK) {
        result.ok = true;
        return result;
    }
    // libcurl gives this code when OnProgress returns nonzero, which happens when the caller's
    // callback answers false.
    result.cancelled = code == CURLE_ABORTED_BY_CALLBACK;
    result.error = result.cancelled ? "The transfer was cancelled"
                                    : detail::ErrorText(code, session.errbuf, session.last_reply);
    return result;
}

struct ListSink {
    std::string body;
    bool too_long = false;
};

std::size_t OnListData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<ListSink*>(user);
    const std::size_t n = size * count;
    // Checked before appending, so the body never grows past 1048576 bytes. Returning 0 for a
    // non-empty block makes libcurl stop with a write error, and `too_long` tells that case from
    // the others.
    if (sink->body.size() + n > kMaxListing) {
        sink->too_long = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

struct FileSink {
    std::FILE* file = nullptr;
    const FtpProgress* progress = nullptr;
};

std::size_t OnFileData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    // A short write, as on a full disk, returns less than libcurl offered and so ends the transfer
    // with an error.
    return std::fwrite(data, 1, size * count, sink->file);
}

// Translates between two conventions: the caller returns true to continue, libcurl expects 0.
// Without a callback the transfer simply runs on.
int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* sink = static_cast<FileSink*>(user);
    if (sink->progress == nullptr || !*sink->progress) {
        return 0;
    }
    const auto total = static_cast<std::uint64_t>(dltotal < 0 ? 0 : dltotal);
    const auto now = static_cast<std::uint64_t>(dlnow < 0 ? 0 : dlnow);
    return (*sink->progress)(now, total) ? 0 : 1;
}

}  // namespace

std::string FtpUrl(const FtpLogin& login, const std::string& path) {
    std::string url = "ftp://" + login.server;
    if (login.server.find(':') == std::string::npos) {
        url += ":" + std::to_string(login.port);
    }
    url += '/';
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        const std::string segment = path.substr(start, slash - start);
        if (!segment.empty()) {
            if (url.back() != '/') {
                url += '/';
            }
            url += PercentEncode(segment);
        }
        start = slash + 1;
    }
    return url;
}

FtpResult FtpListNames(const FtpLogin& login, const std::string& directory,
                       std::vector<std::string>* names, const FtpProgress& progress) {
    // Cleared before anything can fail, so a failed call leaves no names from an earlier one.
    names->clear();
    Session session;
    std::string dir = directory;
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    FtpResult opened = Open(login, dir, &session);
    if (!opened.ok) {
        return opened;
    }
    CURL* c = session.curl.get();
    // FtpUrl drops the trailing slash of a folder; libcurl lists only a URL that ends in one.
    std::string url = FtpUrl(login, dir);
    if (url.back() != '/') {
        url += '/';
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    ListSink sink;
    curl_easy_setopt(c, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnListData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // Used here for its progress pointer alone; `file` stays null because the listing's bytes go
    // to `sink`.
    FileSink watch;
    watch.progress = &progress;
    // libcurl has progress reports off by default and would not call OnProgress without this.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    const CURLcode code = curl_easy_perform(c);
    // Tested before Finish, which would report the refused block as a plain write error.
    if (sink.too_long) {
        FtpResult result;
        result.error = "The server's listing is too long";
        return result;
    }
    FtpResult result = Finish(code, session);
    if (!result.ok) {
        return result;
    }
    std::size_t start = 0;
    // Splits at line feeds and drops a carriage return before them: "a.bin\r\nb.bin" gives "a.bin"
    // and "b.bin". A last line without a line end still counts, and blank lines are skipped.
    while (start < sink.body.size()) {
        std::size_t end = sink.body.find('\n', start);
        if (end == std::string::npos) {
            end = sink.body.size();
        }
        std::string name = sink.body.substr(start, end - start);
        if (!name.empty() && name.back() == '\r') {
            name.pop_back();
        }
        if (!name.empty()) {
            names->push_back(std::move(name));
        }
        start = end + 1;
    }
    return result;
}

FtpResult FtpDownload(const FtpLogin& login, const std::string& remote_path,
                      const std::filesystem::path& local_file, const FtpProgress& progress) {
    Session session;
    FtpResult opened = Open(login, remote_path, &session);
    if (!opened.ok) {
        return opened;
    }
    std::filesystem::path partial = local_file;
    // "fw.bin" is written as ".fw.bin.part" in the same folder, which keeps the later rename
    // within one file system.
    partial.replace_filename("." + local_file.filename().string() + ".part");
    FileSink sink;
    sink.progress = &progress;
    sink.file = std::fopen(partial.c_str(), "wb");
    if (sink.file == nullptr) {
        FtpResult result;
        result.error = "Cannot create " + local_file.string();
        return result;
    }
    CURL* c = session.curl.get();
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnFileData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    const CURLcode code = curl_easy_perform(c);
    // Closed before the rename, since fclose writes out what is still buffered and a write error
    // may show only here.
    const bool closed = std::fclose(sink.file) == 0;
    FtpResult result = Finish(code, session);
    if (result.ok && !closed) {
        result.ok = false;
        result.error = "Cannot write " + local_file.string();
    }
    std::error_code ec;
    if (result.ok) {
        std::filesystem::rename(partial, local_file, ec);
        if (ec) {
            result.ok = false;
            result.error = "Cannot write " + local_file.string() + ": " + ec.message();
        }
    }
    // Reached by every failure after the file was created, cancelling included. An error from the
    // removal itself is ignored, so `result` keeps the first cause.
    if (!result.ok) {
        std::filesystem::remove(partial, ec);
    }
    return result;
}

}  // namespace corvix::inet
