// What every libcurl transfer of this module shares: one global init, an easy handle with
// the module's fixed options, and the error text a failed transfer reports.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace corvix::inet::detail {

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// A fresh handle: no proxy (also none from the environment), no connection reuse, no signals
// (transfers run on worker threads), bounded connect and stall times. `errbuf` must outlive
// the handle's transfers.
EasyHandle NewEasy(char (&errbuf)[CURL_ERROR_SIZE]);

// "<libcurl's text>[: <detail>][ (<server reply>)]" for a failed transfer.
std::string ErrorText(CURLcode code, const char* errbuf, const std::string& last_reply);

}  // namespace corvix::inet::detail
