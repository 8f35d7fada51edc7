// The WinInet requests over HTTPS: what a request carries, the status and body that come
// back, and the certificate checks that stop a request before anything is served.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/winerror.h"
#include "inet/https_test_server.h"
#include "inet/wininet.h"

namespace fs = std::filesystem;
using corvix::inet::testing::HttpsReply;
using corvix::inet::testing::HttpsRequest;
using corvix::inet::testing::HttpsTestServer;
using corvix::inet::testing::MakeCertificate;
using corvix::inet::testing::TestCertificate;

namespace {

// Runs HTTPS requests through the WinInet calls against test servers on loopback addresses. SetUp
// makes a fresh directory and names it in CORVIX_ROOT, and Trust puts a certificate into the trust
// file below it, so a test has to call Trust before the request that relies on it. Request then
// takes a call through open, connect, send, read and close, and hands back what happened as a
// Result. The first two tests compare that Result with what the server recorded; the last one
// calls the API directly and starts no server. Servers listen on port 443, so the process must be
// allowed to bind it.
class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place with the name it chose.
        char tmpl[] = "/tmp/inet_https_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(root_ / "drive_c/Windows/System32/certs");
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        fs::remove_all(root_);
    }
    void Trust(const TestCertificate& cert) {
        // The temporary stream closes at the end of the statement, so the file is complete when
        // Trust returns. Opening it truncates: a second call replaces the first certificate.
        std::ofstream(root_ / "drive_c/Windows/System32/certs/trusted.pem") << cert.certPem;
    }

    // Either error is filled (sent is false) or status and body are (sent is true); the other
    // fields keep their defaults.
    struct Result {
        bool sent = false;
        DWORD error = 0;
        DWORD status = 0;
        std::string body;
    };
    // One request as the support exchange makes it.
    Result Request(const char16_t* server, const char16_t* verb, const char16_t* path) {
        Result r;
        HINTERNET inet =
            InternetOpenW(u"TvlkMailServer", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        // EXPECT rather than ASSERT throughout: a fatal assertion needs a function returning void,
        // and this one returns a Result.
        EXPECT_NE(inet, nullptr);
        HINTERNET conn = InternetConnectW(inet, server, INTERNET_DEFAULT_HTTPS_PORT, nullptr,
                                          nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        EXPECT_NE(conn, nullptr);
        HINTERNET req = HttpOpenRequestW(conn, verb, path, nullptr, nullptr, nullptr,
                                         INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_CACHE_WRITE, 0);
        EXPECT_NE(req, nullptr);
        r.sent = HttpSendRequestW(req, nullptr, 0, nullptr, 0) != FALSE;
        if (!r.sent) {
            // Read before the handles are closed below, since those calls could set an error of
            // their own.
            r.error = GetLastError();
        } else {
            // Tells the query how much room status has; the number flag asks for a DWORD instead
            // of text.
            DWORD size = sizeof r.status;
            EXPECT_TRUE(HttpQueryInfoW(req, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                       &r.status, &size, nullptr));
            // Deliberately smaller than the replies: the 25-byte POST body takes at least four
            // reads (7+7+7+4), so the loop has to join pieces. A successful read of 0 bytes marks
            // the end.
            char buf[7];
            DWORD n = 0;
            while (InternetReadFile(req, buf, sizeof buf, &n) && n > 0)
                r.body.append(buf, n);
        }
        // Children close before their parents: request, connection, session.
        EXPECT_TRUE(InternetCloseHandle(req));
        EXPECT_TRUE(InternetCloseHandle(conn));
        EXPECT_TRUE(InternetCloseHandle(inet));
        return r;
    }
    fs::path root_;
};

TEST_F(HttpsTest, PostAndGetCarryTheirPathAgentAndStatus) {
    const TestCertificate cert = MakeCertificate("127.0.54.1");
    Trust(cert);
    // The reply depends on the method, so the status alone already shows which verb arrived.
    HttpsTestServer server(cert, [](const HttpsRequest& r) {
        return r.method == "POST" ? HttpsReply{200, "x unique_string = 'abc' y"}
                                  : HttpsReply{500, "refused"};
    });
    std::string error;
    ASSERT_TRUE(server.Start("127.0.54.1", 443, &error)) << error;
    const Result post = Request(u"127.0.54.1", u"POST", u"/TvlkMailServer/server.aspx");
    ASSERT_TRUE(post.sent) << post.error;
    EXPECT_EQ(post.status, 200u);
    EXPECT_EQ(post.body, "x unique_string = 'abc' y");
    // A null verb has to go out as GET. The target mixes $, :, = and +, which must arrive
    // unescaped, as the last check compares it byte for byte.
    const Result get = Request(u"127.0.54.1", nullptr, u"/a?EMAIL:x$$$:SUB:QQ==$$$:DATA:+/8=");
    // A 500 is still an answer: the send succeeds and the refusal shows in the status.
    ASSERT_TRUE(get.sent);
    EXPECT_EQ(get.status, 500u);
    const auto requests = server.Requests();
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/TvlkMailServer/server.aspx");
    EXPECT_EQ(requests[0].Header("user-agent"), "TvlkMailServer");
    // A POST without a body still has to state its length.
    EXPECT_EQ(requests[0].Header("content-length"), "0");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/a?EMAIL:x$$$:SUB:QQ==$$$:DATA:+/8=");
}

TEST_F(HttpsTest, UntrustedOrMismatchedCertificatesServeNothing) {
    // Trusted but issued for another address.
    const TestCertificate other = MakeCertificate("127.0.54.9");
    // This stays the one trusted certificate for the whole test, so the second case runs with a
    // trust file that exists but does not hold the stranger's certificate.
    Trust(other);
    HttpsTestServer mismatched(other, [](const HttpsRequest&) { return HttpsReply{}; });
    std::string error;
    ASSERT_TRUE(mismatched.Start("127.0.54.2", 443, &error)) << error;
    const Result a = Request(u"127.0.54.2", u"POST", u"/x");
    EXPECT_FALSE(a.sent);
    EXPECT_EQ(a.error, ERROR_INTERNET_SEC_CERT_ERRORS);
    // The handler would have answered, so an empty list shows that the client stopped before
    // sending its request.
    EXPECT_TRUE(mismatched.Requests().empty());

    // The right address, but nobody trusts it.
    const TestCertificate untrusted = MakeCertificate("127.0.54.3");
    HttpsTestServer stranger(untrusted, [](const HttpsRequest&) { return HttpsReply{}; });
    ASSERT_TRUE(stranger.Start("127.0.54.3", 443, &error)) << error;
    const Result b = Request(u"127.0.54.3", u"POST", u"/x");
    EXPECT_FALSE(b.sent);
    EXPECT_EQ(b.error, ERROR_INTERNET_SEC_CERT_ERRORS);
    EXPECT_TRUE(stranger.Requests().empty());

    // No server at all.
    const Result c = Request(u"127.0.54.4", u"POST", u"/x");
    EXPECT_FALSE(c.sent);
    // A failed connection has to be distinguishable from a rejected certificate.
    EXPECT_EQ(c.error, ERROR_INTERNET_CANNOT_CONNECT);
}

TEST_F(HttpsTest, RefusesWhatCouldChangeTheAddressOrPath) {
    HINTERNET inet = InternetOpenW(u"agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(inet, nullptr);
    EXPECT_EQ(InternetOpenW(u"agent", 3 /* proxy */, u"proxy:8080", nullptr, 0), nullptr);
    // The server argument must be a bare host: user info, a path, a space or a port inside it is
    // refused, as is empty text. The port has a parameter of its own.
    for (const char16_t* server : {u"", u"a@b", u"a/b", u"a b", u"1.2.3.4:80"}) {
        EXPECT_EQ(
            InternetConnectW(inet, server, 443, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0),
            nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
    }
    // The test starts no listener here, so connecting has to succeed without reaching a server.
    HINTERNET conn =
        InternetConnectW(inet, u"127.0.0.1", 443, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(conn, nullptr);
    // No leading slash, a space that would split the request line, a line break that would add a
    // header, and an empty path, which is not turned into "/".
    for (const char16_t* path : {u"x", u"/a b", u"/a\r\nHost: x", u""})
        EXPECT_EQ(HttpOpenRequestW(conn, u"GET", path, nullptr, nullptr, nullptr,
                                   INTERNET_FLAG_SECURE, 0),
                  nullptr);
    // Plain HTTP is not offered.
    EXPECT_EQ(HttpOpenRequestW(conn, u"GET", u"/", nullptr, nullptr, nullptr, 0, 0), nullptr);
    // The same call with the secure flag succeeds, which pins the refusal above on the missing
    // flag.
    HINTERNET req =
        HttpOpenRequestW(conn, u"GET", u"/", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 0);
    ASSERT_NE(req, nullptr);
    DWORD status = 0, size = sizeof status;
    // Nothing has been sent yet, so there is no status to report.
    EXPECT_FALSE(HttpQueryInfoW(req, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                                &size, nullptr));
    // A handle of the wrong kind, and one already closed.
    EXPECT_FALSE(HttpSendRequestW(conn, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    EXPECT_TRUE(InternetCloseHandle(req));
    EXPECT_FALSE(InternetCloseHandle(req));
    EXPECT_TRUE(InternetCloseHandle(conn));
    EXPECT_TRUE(InternetCloseHandle(inet));
}

}  // namespace
