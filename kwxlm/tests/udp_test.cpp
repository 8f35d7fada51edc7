// Status replies over UDP: datagrams joined by sequence, malformed and oversized ones refused,
// datagrams from anywhere but the printer's status port ignored.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kwxlm/cmds.h"
#include "lm_root.h"
#include "scripted_monitor.h"

namespace {

// Port 0 lets the system choose a free one. A failed bind gives -1, which callers must check
// before using the socket.
int Bind(const std::string& address, int port) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = inet_addr(address.c_str());
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Content-Length counts the whole body of this one datagram, reply header included: a 32-byte
// header with 10 payload bytes gives 42. The payload length inside the reply header covers all
// datagrams together.
std::string Datagram(int sequence, const std::string& body, bool withLength = true) {
    std::string head = "Sequence: " + std::to_string(sequence) + "\r\n";
    if (withLength)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

class UdpTest : public ::testing::Test {
protected:
    void SetUp() override {
        printer_ = lmtest::UniqueLoopback();
        server_ = Bind(printer_, 9100);
        ASSERT_GE(server_, 0) << printer_;
        client_ = Bind("127.0.0.1", 0);
        ASSERT_GE(client_, 0);
        // The client socket was bound to port 0, so its real port has to be asked for before Send
        // can address it.
        socklen_t len = sizeof to_;
        getsockname(client_, reinterpret_cast<sockaddr*>(&to_), &len);
    }
    void TearDown() override {
        ::close(server_);
        ::close(client_);
    }
    void Send(int from, const std::string& d) {
        ::sendto(from, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
    }
    int Receive(DWORD size, std::vector<BYTE>* out, DWORD* length) {
        out->assign(size, 0);
        return ReceiveUdpReply(client_, inet_addr(printer_.c_str()), out->data(), size, length,
                               300);
    }
    std::string printer_;
    int server_ = -1, client_ = -1;
    sockaddr_in to_{};
};

TEST_F(UdpTest, DatagramsAreJoinedBySequence) {
    const std::string payload = "abcdefghij";
    const std::string header = lmtest::ReplyHeader(168, 7, static_cast<DWORD>(payload.size()));
    struct Case {
        std::vector<std::string> datagrams;
    };
    // The same 42-byte reply comes whole, cut inside the payload (36 and 6 bytes), and cut right
    // after the header (32, 3 and 7). All must give the same result, so a first datagram without
    // payload is not an error.
    const Case cases[] = {
        {{Datagram(1, header + payload)}},
        {{Datagram(1, header + payload.substr(0, 4)), Datagram(2, payload.substr(4))}},
        {{Datagram(1, header), Datagram(2, payload.substr(0, 3)), Datagram(3, payload.substr(3))}},
    };
    for (const auto& c : cases) {
        for (const auto& d : c.datagrams)
            Send(server_, d);
        std::vector<BYTE> reply;
        DWORD length = 0;
        ASSERT_EQ(Receive(64, &reply, &length), 1) << c.datagrams.size();
        EXPECT_EQ(length, 32u + payload.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply.data()) + 32, payload.size()), payload);
    }
}

TEST_F(UdpTest, MalformedOrOversizedRepliesFail) {
    const std::string header = lmtest::ReplyHeader(168, 7, 4);
    struct Case {
        const char* name;
        std::string datagram;
        DWORD size;
    };
    // Each row breaks one rule. With size 35 the buffer is one byte short of the 32 + 4 needed; in
    // the last row the reply header announces 4 payload bytes and 6 arrive.
    const Case cases[] = {
        {"continuation first", Datagram(2, "abcd"), 64},
        {"no content length", Datagram(1, header + "abcd", false), 64},
        {"payload beyond the reply", Datagram(1, header + "abcd"), 35},
        {"body shorter than a header", Datagram(1, header.substr(0, 20)), 64},
        {"length beyond the datagram", "Sequence: 1\r\nContent-Length: 900\r\n\r\n" + header, 64},
        {"more than announced", Datagram(1, header + "abcdef"), 64},
    };
    for (const auto& c : cases) {
        Send(server_, c.datagram);
        std::vector<BYTE> reply;
        DWORD length = 0;
        EXPECT_EQ(Receive(c.size, &reply, &length), 0) << c.name;
        // Drain what a failed case left behind.
        char drop[2048];
        // MSG_DONTWAIT ends the loop once the queue is empty. A datagram left here would be taken
        // for the next case's reply.
        while (::recv(client_, drop, sizeof drop, MSG_DONTWAIT) > 0) {
        }
    }
    // A lost second datagram ends with the time-out.
    Send(server_, Datagram(1, header + "ab"));
    std::vector<BYTE> reply;
    DWORD length = 0;
    EXPECT_EQ(Receive(64, &reply, &length), 0);
}

TEST_F(UdpTest, ForgeriesFromOtherPortsAreIgnored) {
    // The forger shares the printer's address and differs only in its port. Its datagram is sent
    // first, so a check of the address alone would return 666 instead of 7.
    int forger = Bind(printer_, 0);
    ASSERT_GE(forger, 0);
    Send(forger, Datagram(1, lmtest::ReplyHeader(168, 666, 0)));
    Send(server_, Datagram(1, lmtest::ReplyHeader(168, 7, 0)));
    std::vector<BYTE> reply;
    DWORD length = 0;
    ASSERT_EQ(Receive(32, &reply, &length), 1);
    DWORD value = 0;
    std::memcpy(&value, reply.data() + 24, 4);
    EXPECT_EQ(value, 7u);
    ::close(forger);
}

}  // namespace
