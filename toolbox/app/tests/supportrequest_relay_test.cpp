// The support mail relay exchange against a test relay with its own certificate, trusted
// through the root's store: what each request carries, the answer to the challenge, and every
// failure that must report the mail as not sent.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/paths.h"
#include "base/sysinfo.h"
#include "inet/https_test_server.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "toolbox/settings.h"
#include "toolbox/supportrequest.h"
#include "toolbox/supportrequest_relay.h"
#include "toolbox/trace.h"

namespace fs = std::filesystem;
using corvix::inet::testing::HttpsReply;
using corvix::inet::testing::HttpsRequest;
using corvix::inet::testing::HttpsTestServer;
using corvix::inet::testing::MakeCertificate;
using corvix::inet::testing::TestCertificate;

namespace toolbox::support {
namespace {

// Drives SendMailThoughInet over HTTPS on loopback addresses and judges it from both ends: by the
// boolean it returns and by the requests the server recorded. SetUp gives each test a temporary
// root and stores the relay key; StartRelay then makes a certificate, starts the server and writes
// its address to the registry, all before Send is called. The handler passed to StartRelay decides
// the replies, which is how a missing marker and a refused mail are staged.
constexpr char kKey[] = "Rk3y!Relay";

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/toolbox_relay_XXXXXX";
        // mkdtemp writes the chosen name into its argument, so the template must be a writable
        // array and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(root_ / "drive_c/Windows/System32/certs");
        fs::create_directories(root_ / "drive_c/ProgramData/KWX Series Q");
        const std::u16string data = corvix::ToWindowsPath(root_ / "drive_c/ProgramData");
        SetEnvironmentVariableW(u"ALLUSERSPROFILE", data.c_str());
        std::string error;
        ASSERT_TRUE(corvix::secrets::Write(corvix::secrets::kRelayKey, kKey, &error)) << error;
    }
    void TearDown() override {
        server_.reset();
        unsetenv("CORVIX_ROOT");
        fs::remove_all(root_);
    }
    void SetMachine(const char16_t* name, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kToolboxKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
        RegCloseKey(key);
    }
    // A relay at `address`, its certificate trusted unless asked otherwise.
    void StartRelay(const std::string& address, HttpsTestServer::Handler handler,
                    bool trusted = true) {
        const TestCertificate cert = MakeCertificate(address);
        if (trusted)
            std::ofstream(root_ / "drive_c/Windows/System32/certs/trusted.pem") << cert.certPem;
        server_ = std::make_unique<HttpsTestServer>(cert, std::move(handler));
        std::string error;
        // The registry value holds an address without a port, so the server listens on 443, the
        // HTTPS default.
        ASSERT_TRUE(server_->Start(address, 443, &error)) << error;
        SetMachine(u"RelayAddress", std::u16string(address.begin(), address.end()));
    }
    // A log that cannot be opened gives an empty string, so a check that some text is absent also
    // passes when nothing was traced.
    std::string Trace() {
        std::ifstream in(TraceLogPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Send() {
        return SendMailThoughInet(u"a.b@c.de", u"a.b@c.de", "QWR2", "AAEC+/8=", u"reset_oem");
    }
    fs::path root_;
    std::unique_ptr<HttpsTestServer> server_;
};

// The two replies carry different markers, so a test can tell them apart: abc from the POST is the
// challenge, done7 from the GET shows up in the trace.
HttpsReply Relay(const HttpsRequest& r) {
    if (r.method == "POST")
        return {200, "<p>unique_string = 'abc'</p>"};
    return {200, "sent unique_string = 'done7'"};
}

TEST_F(RelayTest, ChallengeThenMailFieldByField) {
    StartRelay("127.0.54.11", Relay);
    ASSERT_TRUE(Send());
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/TvlkMailServer/server.aspx");
    EXPECT_EQ(requests[0].Header("user-agent"), "TvlkMailServer");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].Header("user-agent"), "TvlkMailServer");
    // The raw query, field by field.
    const std::string target = requests[1].target;
    const std::string head = "/TvlkMailServer/Default.aspx?";
    ASSERT_EQ(target.substr(0, head.size()), head);
    std::map<std::string, std::string> fields;
    std::string rest = target.substr(head.size());
    for (std::size_t pos = 0; pos <= rest.size();) {
        const std::size_t end = std::min(rest.find("$$$:", pos), rest.size());
        const std::string field = rest.substr(pos, end - pos);
        // Only the first colon separates name from value, so a value may contain colons itself.
        const std::size_t colon = field.find(':');
        fields[field.substr(0, colon)] = field.substr(colon + 1);
        pos = end + 4;
    }
    EXPECT_EQ(fields["EMAIL"], "a.b@c.de");
    EXPECT_EQ(fields["EMAILFRM"], "a.b@c.de");
    EXPECT_EQ(fields["SUB"], "QWR2");
    EXPECT_EQ(fields["DATA"], "AAEC+/8=");
    EXPECT_EQ(fields["FILE"], "reset_oem");
    EXPECT_EQ(fields["Password"], ChallengeAnswer("abc", kKey));
    // The lookups above insert an empty entry for a name that was absent, which fails its own
    // comparison; this count catches extra fields.
    EXPECT_EQ(fields.size(), 6u);
    const std::string trace = Trace();
    // Proves that the trace was written and read, without which the two absence checks below would
    // mean nothing.
    EXPECT_NE(trace.find("Unique:done7"), std::string::npos);
    EXPECT_EQ(trace.find(kKey), std::string::npos);
    EXPECT_EQ(trace.find(ChallengeAnswer("abc", kKey)), std::string::npos);
}

// Both replies lack the marker, so the answer is computed over an empty challenge and the mail
// still goes out. Status 200 on the GET is enough for success.
TEST_F(RelayTest, NoMarkerAnswersTheEmptyChallenge) {
    StartRelay("127.0.54.12", [](const HttpsRequest&) { return HttpsReply{200, "nothing"}; });
    ASSERT_TRUE(Send());
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string want = "$$$:Password:" + ChallengeAnswer("", kKey);
    EXPECT_EQ(requests[1].target.substr(requests[1].target.size() - want.size()), want);
}

TEST_F(RelayTest, RefusedMailIsNotSent) {
    StartRelay("127.0.54.13", [](const HttpsRequest& r) {
        return r.method == "POST" ? HttpsReply{200, ""} : HttpsReply{500, "no"};
    });
    EXPECT_FALSE(Send());
    // Both requests arrived, so the false result comes from the 500 on the GET and not from a
    // failed connection.
    EXPECT_EQ(server_->Requests().size(), 2u);
}

TEST_F(RelayTest, UntrustedRelayServesNothing) {
    StartRelay("127.0.54.14", Relay, /*trusted=*/false);
    EXPECT_FALSE(Send());
    // The connection is given up before any HTTP request reaches the handler, so neither the mail
    // nor the answer leaves the client.
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(RelayTest, MismatchedCertificateServesNothing) {
    // StartRelay would issue a matching certificate, so the setup is done by hand: the certificate
    // is trusted but names another address than the one connected to.
    const TestCertificate cert = MakeCertificate("127.0.54.99");
    std::ofstream(root_ / "drive_c/Windows/System32/certs/trusted.pem") << cert.certPem;
    server_ = std::make_unique<HttpsTestServer>(cert, Relay);
    std::string error;
    ASSERT_TRUE(server_->Start("127.0.54.15", 443, &error)) << error;
    SetMachine(u"RelayAddress", u"127.0.54.15");
    EXPECT_FALSE(Send());
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(RelayTest, WithoutAddressOrKeyNothingIsSent) {
    StartRelay("127.0.54.16", Relay);
    SetMachine(u"RelayAddress", u"");
    EXPECT_FALSE(Send());
    // The address is restored before the key is deleted, so the second Send fails for the missing
    // key alone.
    SetMachine(u"RelayAddress", u"127.0.54.16");
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, corvix::secrets::kSecretsKey, 0, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    RegDeleteValueW(key, corvix::secrets::kRelayKey);
    RegCloseKey(key);
    EXPECT_FALSE(Send());
    EXPECT_TRUE(server_->Requests().empty());
    // This test writes no prefix, so the value read here is the default.
    EXPECT_EQ(ReadRelaySettings().addressPrefix, u"00-1f-e6-03");
}

}  // namespace
}  // namespace toolbox::support
