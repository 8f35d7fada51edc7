// A small scripted FTP server on 127.0.0.1 for tests: USER, PASS, TYPE, EPSV/PASV, NLST,
// RETR, SIZE, PWD, CWD, QUIT. It serves one control connection at a time on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvix::inet::testing {

class FtpTestServer {
public:
    FtpTestServer();  // listens on 127.0.0.1 at a free port
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    std::uint16_t port() const { return port_; }

    void SetLogin(const std::string& user, const std::string& password);
    // Every PASS is answered with `reply` ("530 ..."), whatever the password.
    void RefuseLogin(const std::string& reply = "530 Login incorrect.");
    // A file that RETR serves; `path` as the client names it, without a leading '/'.
    void AddFile(const std::string& path, const std::string& bytes);
    // The names NLST gives for `directory` ("" for the login folder); may name absent files.
    void SetListing(const std::string& directory, const std::vector<std::string>& names);
    // RETR of `path` sends only its first `bytes` bytes, then drops the data connection.
    void CutTransfer(const std::string& path, std::size_t bytes);
    // Holds each RETR data block back until Release() (for cancel tests).
    void HoldTransfers(bool hold);

    // Every command received, in order; a PASS argument shows as "****".
    std::vector<std::string> Commands() const;
    int Retrievals(const std::string& path) const;
    int Logins() const;

private:
    void Run();
    void Serve(int control);
    bool SendData(int control, int* passive, const std::string& bytes, std::size_t cut_at);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hold_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::string user_ = "user";
    std::string password_ = "secret";
    std::string refuse_reply_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::vector<std::string>> listings_;
    std::map<std::string, std::size_t> cuts_;
    std::vector<std::string> commands_;
    std::map<std::string, int> retrievals_;
    int logins_ = 0;
};

}  // namespace corvix::inet::testing
