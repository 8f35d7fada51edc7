/*
 * Sends a support mail through the configured relay over HTTPS in two requests. The first fetches
 * a challenge; the key and that challenge give the answer carried in the path of the second, which
 * holds the whole mail. Settings and key are read before any connection is opened, so a machine
 * without them fails early. Success rests on the HTTP status of the second request.
 */
#include "toolbox/supportrequest_relay.h"

#include "base/codepage.h"
#include "inet/wininet.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "toolbox/settings.h"
#include "toolbox/supportrequest.h"
#include "toolbox/trace.h"

namespace toolbox::support {

namespace {

bool ReadMachineText(const char16_t* name, std::u16string* value) {
    WCHAR buffer[260] = {};
    // One character is held back from the 260, so the zeroed buffer ends the text in any case. A
    // longer stored text makes the call fail, and value then keeps its content.
    DWORD size = sizeof buffer - sizeof(WCHAR);
    DWORD type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kToolboxKey, name, RRF_RT_REG_SZ, &type, buffer, &size) !=
        ERROR_SUCCESS)
        return false;
    *value = buffer;
    return true;
}

// Closes what it holds on every way out.
struct Inet {
    // Keep one Inet per handle and do not copy it, since each copy would close the same handle.
    HINTERNET h = nullptr;
    ~Inet() {
        if (h != nullptr)
            InternetCloseHandle(h);
    }
};

// The whole reply, at most 4096 bytes, read once.
std::string ReadReply(HINTERNET request) {
    std::string reply(4096, '\0');
    DWORD read = 0;
    if (!InternetReadFile(request, reply.data(), 4096, &read))
        read = 0;
    // Cuts off the zero filling; a failed read gives an empty reply.
    reply.resize(read);
    return reply;
}

std::string Ascii(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

RelaySettings ReadRelaySettings() {
    RelaySettings settings;
    std::u16string value;
    // An empty address is taken over and later means no relay, while the other two texts keep what
    // settings started with when they are empty.
    if (ReadMachineText(u"RelayAddress", &value))
        settings.relayAddress = value;
    if (ReadMachineText(u"AddressPrefix", &value) && !value.empty())
        settings.addressPrefix = value;
    if (ReadMachineText(u"OemExample", &value) && !value.empty())
        settings.oemExample = value;
    return settings;
}

bool SendMailThoughInet(const std::u16string& recipient, const std::u16string& sender,
                        const std::string& subject, const std::string& data,
                        const std::u16string& fileName) {
    const RelaySettings settings = ReadRelaySettings();
    if (settings.relayAddress.empty()) {
        SaveErrorMsg("SendMailThoughInet: no relay address\r\n");
        return false;
    }
    std::string key;
    if (!corvix::secrets::Read(corvix::secrets::kRelayKey, &key))
        return false;
    Inet internet{InternetOpenW(u"TvlkMailServer", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
    if (internet.h == nullptr)
        return false;
    Inet connection{InternetConnectW(internet.h, settings.relayAddress.c_str(),
                                     INTERNET_DEFAULT_HTTPS_PORT, nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0, 0)};
    if (connection.h == nullptr)
        return false;
    const DWORD flags = INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_CACHE_WRITE;
    std::string challenge;
    {
        // The block closes the challenge request before the mail request is opened on the same
        // connection.
        Inet request{HttpOpenRequestW(connection.h, u"POST", u"/TvlkMailServer/server.aspx",
                                      nullptr, u"", nullptr, flags, 0)};
        if (request.h != nullptr) {
            if (!HttpSendRequestW(request.h, nullptr, 0, nullptr, 0))
                return false;
            challenge = ReadChallenge(ReadReply(request.h));
        }
    }
    const std::string answer = ChallengeAnswer(challenge, key);
    const std::string path =
        MailPath(Ascii(recipient), Ascii(sender), subject, data, Ascii(fileName), answer);
    if (path.empty())
        return false;
    // MailPath leaves only printable ASCII, so each byte widens to one character.
    const std::u16string widePath(path.begin(), path.end());
    // With no verb given, WinINet sends a GET.
    Inet request{
        HttpOpenRequestW(connection.h, nullptr, widePath.c_str(), nullptr, u"", nullptr, flags, 0)};
    if (request.h == nullptr)
        return false;
    if (!HttpSendRequestW(request.h, nullptr, 0, nullptr, 0))
        return false;
    DWORD status = 0, size = sizeof status;
    if (!HttpQueryInfoW(request.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                        nullptr))
        return false;
    const std::string reply = ReadReply(request.h);
    // A marker in this reply is only logged and does not change the result.
    if (reply.find("unique_string") != std::string::npos)
        SaveErrorMsg("Unique:" + ReadChallenge(reply) + "\n");
    return status >= 200 && status < 300;
}

}  // namespace toolbox::support
