// The library against the simulated printer's own checks: the host authentication code made
// from a queue's stored key, and a card encrypted under the stored data key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "printer_sim/simulator.h"
#include "queue_fixture.h"
#include "security/tvlk.h"

namespace {

using printer_sim::QVCHdr;
using printer_sim::QVCResponseHdr;

// Runs the security library against a simulated printer that makes its own checks. A test writes
// the printer's configuration, stores a host key and a data key in the queue's record, then has
// the library read them back to build an authentication code or encrypt a job. Commands go
// straight to the printer object, and the print thread's result is polled from the simulator's
// state. The stored keys must equal the simulator's own for a card to succeed, and the tests swap
// in other keys to see it refused or failed.
constexpr char kKek[] = "9c4f0e37d1b85a609c4f0e37d1b85a60";
// The simulator's built-in keys and identity.
constexpr char kPrinterHostKey[] = "8f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr char kPrinterDataKey[] = "00112233445566778899aabbccddeeff";
constexpr char kModel[] = "KWX Q2";
constexpr std::int32_t kSerial = 104233;
constexpr char kJobXml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card/></job>";

// Least significant byte first, whatever the host's byte order: 260 (0x104) becomes 04 01 00 00.
std::string U32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// The header is 16 bytes: 4 of magic, 4 of tag, 2 of flags, 2 fixed bytes and a 4-byte payload
// length. The tag must have at least four characters, since four are always copied.
std::string Chunk(const char* tag, std::uint16_t flags, const std::string& payload) {
    std::string s = std::string("TRS1") + std::string(tag, 4);
    s += static_cast<char>(flags & 0xff);
    s += static_cast<char>(flags >> 8);
    // The explicit length keeps the zero byte, at which a plain literal conversion would stop.
    s += std::string("\x01\x00", 2);
    return s + U32(static_cast<std::uint32_t>(payload.size())) + payload;
}

std::string HexOf(const std::uint8_t* bytes, int n) {
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        s += b;
    }
    return s;
}

// The default error 0xffff stays when the reply is shorter than a response header, so a missing
// answer cannot pass for success, which is 0.
struct Answer {
    std::uint16_t error = 0xffff;
    std::uint32_t value = 0;
    std::string payload;
};

class PrinterChecks : public QueueFixture {
protected:
    void StartPrinter(const std::string& conf) {
        const auto dir = root_ / "printer-profile";
        // The configuration has to be on disk before the simulator is built and started with this
        // profile folder.
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "printer.conf") << conf;
        printer_sim::SimulatorOptions o;
        o.tcp_port = -1;
        o.udp_port = -1;
        o.profile_dir = dir;
        o.output_dir = root_ / "printer";
        o.step_ms = 1;
        sim_ = std::make_unique<printer_sim::Simulator>(o);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
    }
    void TearDown() override {
        // The simulator stops first because its profile and output folders lie under the root that
        // the base TearDown removes. The null check covers a test that failed before StartPrinter
        // made it.
        if (sim_)
            sim_->stop();
        QueueFixture::TearDown();
    }
    Answer Send(std::uint8_t command, std::uint32_t value = 0, const std::string& payload = "",
                std::uint8_t argument = 0) {
        QVCHdr h{};
        std::memcpy(h.magic, printer_sim::kCommandMagic, 4);
        h.command = command;
        h.argument = argument;
        h.value = value;
        h.payload_length = static_cast<std::uint32_t>(payload.size());
        // The printer handles the command in this call, on the test's thread, so the reply is
        // complete when it returns.
        const auto o = sim_->printer().handle(h, payload, printer_sim::Link::kUsb);
        Answer a;
        if (o.bytes.size() < sizeof(QVCResponseHdr))
            return a;
        QVCResponseHdr r;
        std::memcpy(&r, o.bytes.data(), sizeof r);
        a.error = printer_sim::command_error(r);
        a.value = r.value;
        a.payload.assign(o.bytes.begin() + sizeof r, o.bytes.end());
        return a;
    }
    std::uint32_t Nonce() {
        const Answer a = Send(printer_sim::kGetNonce, 260);  // value: the reply capacity
        const auto open = a.payload.find("<nonce>"), close = a.payload.find("</nonce>");
        if (open == std::string::npos || close == std::string::npos)
            return 0;
        // The nonce is hex text between the tags, and 7 is the length of the opening one:
        // "<nonce>1a2b</nonce>" gives 0x1a2b, which is 6699. Without both tags the result is 0.
        return static_cast<std::uint32_t>(
            std::stoul(a.payload.substr(open + 7, close - open - 7), nullptr, 16));
    }
    // Stores a record as the language monitor does after a pass-key exchange.
    void StoreKeys(const char* hostKey, const char* dataKey) {
        SecurityKeysRecord r{};
        int n = 0;
        // The 32 counts hex characters: the key is encrypted as text, not as its 16 raw bytes.
        ASSERT_EQ(EncryptXML(kKek, hostKey, 32, r.hostAuthEntry, &n), 1);
        // The length is saved before the next EncryptXML call reuses n for the other entry.
        r.hostAuthLength = n;
        r.hostAuthPresent = 1;
        ASSERT_EQ(EncryptXML(kKek, dataKey, 32, r.dataEncryptionEntry, &n), 1);
        r.dataEncryptionLength = n;
        r.dataEncryptionPresent = 1;
        Store(r);
    }
    // The Start Action of a card, with the code the queue's stored key gives.
    Answer StartAuthenticated(std::uint32_t length) {
        // The same nonce goes into the code and into the command's value, so each start fetches a
        // new one. The payload is 24 bytes: the job length in 4 and the code in 20.
        const std::uint32_t nonce = Nonce();
        std::uint8_t key[128] = {};
        std::uint32_t plain = 0;
        EXPECT_EQ(GetAuthenticationKey(u"Card", key, &plain, 1), 1);
        std::uint8_t code[20];
        EXPECT_EQ(GetAuthCode(static_cast<std::int32_t>(nonce), kSerial, kModel, key, code), 1);
        return Send(printer_sim::kStartAction, nonce,
                    U32(length) + std::string(reinterpret_cast<char*>(code), 20));
    }
    std::string PrintState(std::uint32_t action, std::string* errorCode) {
        // Printing finishes on its own time, so the state is polled up to 4000 times with a pause
        // of at least 1 ms, about four seconds or more. On "unfinished" the caller's errorCode is
        // left as it was.
        for (int i = 0; i < 4000; ++i) {
            for (const auto& c : sim_->state().cards) {
                if (c.action_id == action &&
                    (c.print_state == "done_ok" || c.print_state == "done_error")) {
                    *errorCode = std::to_string(c.error_code);
                    return c.print_state;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "unfinished";
    }
    std::string Print(const std::string& block, std::string* errorCode) {
        const Answer s = StartAuthenticated(static_cast<std::uint32_t>(block.size()));
        EXPECT_EQ(s.error, 0);
        if (s.error != 0)
            return "refused";
        EXPECT_EQ(Send(printer_sim::kWriteData, 0, block, 1).error, 0);  // 1: answer this piece
        EXPECT_EQ(Send(printer_sim::kEndAction).error, 0);
        // The value in the start reply is the action id, by which PrintState picks out this card
        // from the earlier ones.
        return PrintState(s.value, errorCode);
    }
    std::unique_ptr<printer_sim::Simulator> sim_;
};

TEST_F(PrinterChecks, CodeFromTheStoredHostKeyIsAccepted) {
    StartPrinter("host_auth = 1\n");
    StoreKeys(kPrinterHostKey, kPrinterDataKey);
    const std::string block = Chunk("BGJB", 0, kJobXml) + Chunk("ENJB", 0, "");
    std::string code;
    EXPECT_EQ(Print(block, &code), "done_ok");

    // Another host key: the printer refuses the action.
    StoreKeys("0f0e0d0c0b0a09080706050403020100", kPrinterDataKey);
    // Only the start is sent, as the code is checked there, before job data.
    EXPECT_EQ(StartAuthenticated(static_cast<std::uint32_t>(block.size())).error, 16003);
    bool logged = false;
    for (const auto& line : sim_->log())
        logged =
            logged || line.find("host authentication refused: wrong code") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(PrinterChecks, CardEncryptedUnderTheStoredDataKeyIsStoredDecrypted) {
    StartPrinter("host_auth = 1\nencryption = 1\n");
    StoreKeys(kPrinterHostKey, kPrinterDataKey);
    // Encrypts the job under a key given as hex text and sets flag 1 on the opening chunk; the
    // closing chunk has no payload and keeps flag 0.
    auto encrypted = [](const std::string& dataKeyText) {
        std::uint8_t out[1024];
        int n = 0;
        EXPECT_EQ(EncryptXML(dataKeyText.c_str(), kJobXml, static_cast<int>(std::strlen(kJobXml)),
                             out, &n),
                  1);
        return Chunk("BGJB", 1,
                     std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n))) +
               Chunk("ENJB", 0, "");
    };
    // The data key is read through an open queue handle, unlike the host key, which
    // StartAuthenticated fetches by queue name.
    HANDLE h = Open();
    ASSERT_NE(h, nullptr);
    std::uint8_t key[128] = {};
    std::uint32_t plain = 0;
    ASSERT_EQ(GetEncryptionKey(h, key, &plain, 1), 1);
    ClosePrinter(h);
    std::string code;
    // The library returns 16 raw key bytes, while EncryptXML takes its key as text, so they are
    // turned into 32 hex characters first.
    ASSERT_EQ(Print(encrypted(HexOf(key, 16)), &code), "done_ok");
    // The newest card is the one just printed; its folder holds the job as the printer decrypted
    // it.
    const auto folder = sim_->state().cards.back().folder;
    std::ifstream in(folder / "job.xml");
    std::stringstream stored;
    stored << in.rdbuf();
    EXPECT_EQ(stored.str(), kJobXml);

    // The host key is still right, so the start is accepted and the failure comes from the data. A
    // wrong data key and, below, an unencrypted job must end with the same error code.
    EXPECT_EQ(Print(encrypted("ffeeddccbbaa99887766554433221100"), &code), "done_error");
    EXPECT_EQ(code, "1012");
    EXPECT_EQ(Print(Chunk("BGJB", 0, kJobXml) + Chunk("ENJB", 0, ""), &code), "done_error");
    EXPECT_EQ(code, "1012");
}

}  // namespace
