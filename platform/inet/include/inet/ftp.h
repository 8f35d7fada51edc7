// FTP client: names-only listings and binary downloads over libcurl.
//
// Every call opens its own control connection and closes it afterwards (no connection is
// reused), never goes through a proxy, and reports failures as text fit for a message box.
// The password is handed to libcurl only; it never appears in a URL, a trace or an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvix::inet {

struct FtpLogin {
    std::string server;  // host name or address, optionally "host:port"
    std::uint16_t port = 21;
    std::string user;
    std::string password;
};

// Called while a download runs; `total` is 0 while the size is unknown. Returning false
// cancels the transfer.
using FtpProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

struct FtpResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;  // empty when ok
};

// The names in `directory` ("" or "/" for the login folder), as the server's NLST gives them.
// `progress` (sizes unknown: 0) may cancel it.
FtpResult FtpListNames(const FtpLogin& login, const std::string& directory,
                       std::vector<std::string>* names, const FtpProgress& progress = {});

// Fetches `remote_path` in binary into `local_file`. The data goes to a temporary file next to
// it that replaces `local_file` only after the whole transfer; on failure or cancel nothing is
// left behind.
FtpResult FtpDownload(const FtpLogin& login, const std::string& remote_path,
                      const std::filesystem::path& local_file, const FtpProgress& progress = {});

// The ftp:// URL for a path on the server, each path segment percent-encoded.
std::string FtpUrl(const FtpLogin& login, const std::string& path);

}  // namespace corvix::inet
