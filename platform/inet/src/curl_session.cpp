/*
 * Prepares libcurl for the transfers built on top of it and words their failures. NewEasy is
 * called before a transfer and its caller then adds the URL and callbacks; ErrorText reads the
 * same error buffer once the transfer has failed.
 */
#include "curl_session.h"

#include <mutex>

namespace corvix::inet::detail {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

EasyHandle NewEasy(char (&errbuf)[CURL_ERROR_SIZE]) {
    GlobalInit();
    EasyHandle curl(curl_easy_init());
    if (!curl) {
        return curl;
    }
    // Emptied up front because libcurl may have no detail to write, and ErrorText takes an empty
    // buffer to mean just that.
    errbuf[0] = '\0';
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stalls below 1 byte/s for a minute is given up.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    return curl;
}

std::string ErrorText(CURLcode code, const char* errbuf, const std::string& last_reply) {
    std::string text = curl_easy_strerror(code);
    // A detail equal to the general text is dropped, so the message does not say it twice.
    if (errbuf != nullptr && errbuf[0] != '\0' && text != errbuf) {
        text += ": ";
        text += errbuf;
    }
    if (!last_reply.empty()) {
        text += " (" + last_reply + ")";
    }
    return text;
}

}  // namespace corvix::inet::detail
