// A small HTTPS server for tests: a self-signed EC certificate for a numeric address, one
// request per connection, every request recorded and answered by the test's handler.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvix::inet::testing {

struct HttpsRequest {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string Header(const std::string& lowerName) const;
};

struct HttpsReply {
    int status = 200;
    std::string body;
};

// A certificate and its key in PEM, with `ip` as its only subject alternative name.
struct TestCertificate {
    std::string certPem, keyPem;
};
TestCertificate MakeCertificate(const std::string& ip);

class HttpsTestServer {
public:
    using Handler = std::function<HttpsReply(const HttpsRequest&)>;
    HttpsTestServer(const TestCertificate& certificate, Handler handler);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Listens on address:port; false with `error` set when it cannot.
    bool Start(const std::string& address, int port, std::string* error);
    void Stop();
    // The requests served whole so far.
    std::vector<HttpsRequest> Requests() const;

private:
    void Serve();
    TestCertificate certificate_;
    Handler handler_;
    int listen_ = -1;
    void* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<HttpsRequest> requests_;
};

}  // namespace corvix::inet::testing
