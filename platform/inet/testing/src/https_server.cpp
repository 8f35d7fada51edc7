/*
 * Serves HTTPS on one background thread: Start loads the certificate into an SSL_CTX, opens the
 * listener and launches Serve, which handles one connection at a time from handshake to close. For
 * each one it reads a request head, asks the handler for a reply, records the request and sends
 * the answer. MakeCertificate builds the self-signed certificate and key that the constructor
 * takes as PEM text. lock_ guards only requests_; the handler runs on the server thread without
 * it, so data it shares with the test needs its own protection.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "inet/https_test_server.h"

namespace corvix::inet::testing {

namespace {

// Runs a PEM writer into a memory BIO and copies the text out before BIO_free releases the buffer.
// The object must be of the type the writer casts it to.
std::string Pem(int (*write)(BIO*, void*), void* object) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

int WriteCert(BIO* bio, void* x) {
    return PEM_write_bio_X509(bio, static_cast<X509*>(x));
}
// No cipher or passphrase is given, so the key is written unencrypted and Start can read it back
// without a password.
int WriteKey(BIO* bio, void* k) {
    return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr,
                                    nullptr);
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Returns the first match. An absent header and one with an empty value both give "".
std::string HttpsRequest::Header(const std::string& lowerName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

TestCertificate MakeCertificate(const std::string& ip) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // X.509 versions count from zero: 2 means v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago, so a slightly slow clock does not find it not yet valid, until 30
    // days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("relay test"), -1, -1, 0);
    // Issuer equals subject, and the certificate is signed with its own key below: that makes it
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    const std::string san = "IP:" + ip;
    // CA:TRUE and keyCertSign let a client load this same certificate as its trust root, while
    // digitalSignature covers the server's handshake signature.
    const char* exts[][2] = {{"subjectAltName", san.c_str()},
                             {"basicConstraints", "critical,CA:TRUE"},
                             {"keyUsage", "critical,digitalSignature,keyCertSign"}};
    for (const auto& e : exts) {
        X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &v3, e[0], e[1]);
        // X509_add_ext stores a copy, so the extension is still ours to free; -1 appends it at the
        // end.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Must come after every field and extension, because the signature covers them all.
    X509_sign(cert, key, EVP_sha256());
    TestCertificate out{Pem(WriteCert, cert), Pem(WriteKey, key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

HttpsTestServer::HttpsTestServer(const TestCertificate& certificate, Handler handler)
    : certificate_(certificate), handler_(std::move(handler)) {}

HttpsTestServer::~HttpsTestServer() {
    Stop();
}

bool HttpsTestServer::Start(const std::string& address, int port, std::string* error) {
    // A client that gives up mid-handshake (a certificate it refuses) leaves the server writing
    // to a closed socket: that must be an error of the write, not the end of the test program.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(certificate_.certPem.data(), -1);
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(certificate_.keyPem.data(), -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx, key) == 1;
    // The context keeps its own references to both objects, so these are dropped on success and
    // failure alike. Both calls accept null, which is what a PEM that cannot be parsed leaves.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        SSL_CTX_free(ctx);
        *error = "certificate not usable";
        return false;
    }
    ctx_ = ctx;
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets a test bind a fixed port again while connections of an earlier server linger in
    // TIME_WAIT.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listen_, 8) != 0) {
        *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                 std::strerror(errno);
        close(listen_);
        listen_ = -1;
        return false;
    }
    // ctx_ and listen_ must be set by now, since Serve reads them without a lock.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// May run more than once, as it does when a test calls it before the destructor. The join comes
// first because Serve uses listen_ and ctx_ until its loop ends.
void HttpsTestServer::Stop() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listen_ >= 0)
        close(listen_);
    listen_ = -1;
    if (ctx_ != nullptr)
        SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
    ctx_ = nullptr;
}

std::vector<HttpsRequest> HttpsTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

void HttpsTestServer::Serve() {
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A client that connects and stays silent would otherwise hold the only thread, and with
        // it the join in Stop; a blocked receive now gives up after 5 seconds.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buf[4096];
            // Reads up to the blank line that ends the head, or stops once 64 KiB have come
            // without one. Bytes after the head are not parsed.
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 16)) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0)
                    break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            const std::size_t end = head.find("\r\n\r\n");
            // A head cut short by a close or a timeout is neither recorded nor answered.
            if (end != std::string::npos) {
                HttpsRequest request;
                std::size_t pos = head.find("\r\n");
                const std::string line = head.substr(0, pos);
                // The first and last spaces frame the target: in "GET /a?b HTTP/1.1" they are at 3
                // and 8, giving "GET" and the 4 characters "/a?b".
                const std::size_t s1 = line.find(' ');
                const std::size_t s2 = line.rfind(' ');
                request.method = line.substr(0, s1);
                request.target = line.substr(s1 + 1, s2 - s1 - 1);
                // pos stands on the CRLF before a header line. The CRLF that closes the last
                // header is also where the blank-line mark begins, so next equals end there and
                // the loop stops.
                while (pos < end) {
                    const std::size_t next = head.find("\r\n", pos + 2);
                    const std::string h = head.substr(pos + 2, next - pos - 2);
                    const std::size_t colon = h.find(':');
                    if (colon != std::string::npos) {
                        std::string value = h.substr(colon + 1);
                        while (!value.empty() && value[0] == ' ')
                            value.erase(0, 1);
                        request.headers.emplace_back(Lower(h.substr(0, colon)), value);
                    }
                    pos = next;
                }
                const HttpsReply reply = handler_(request);
                {
                    // Recorded before the reply is written, so a client that has its answer will
                    // already find the request in Requests().
                    std::lock_guard<std::mutex> lock(lock_);
                    requests_.push_back(request);
                }
                const std::string out =
                    "HTTP/1.1 " + std::to_string(reply.status) +
                    " Test\r\nContent-Length: " + std::to_string(reply.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + reply.body;
                SSL_write(ssl, out.data(), static_cast<int>(out.size()));
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(fd);
    }
}

}  // namespace corvix::inet::testing
