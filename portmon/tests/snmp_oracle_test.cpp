// The parse of replies against net-snmp's: the replies the simulator's agent (BER of its own)
// gives to the discovery's requests, and a few written by hand, read by both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>
// clang-format on

#include "portmon/snmp.h"
#include "printer_sim/snmp_agent.h"

namespace {

using namespace corvix::portmon;
using Bytes = std::vector<std::uint8_t>;

// What net-snmp read from one reply. `ok` stays false unless the whole message parsed as a
// response, and `type` stays -1 when there is no binding; no ASN tag has that value, so ExpectSame
// then takes its default branch.
struct Reference {
    bool ok = false;
    long requestId = 0, errorStatus = 0, errorIndex = 0;
    int type = -1;
    long integer = 0;
    std::string text;
};

// Parses in net-snmp's two steps: the wrapper with version and community first, then the PDU it
// points to. Only the first binding is looked at.
Reference NetSnmpParse(const Bytes& datagram) {
    Reference r;
    // net-snmp wants a writable buffer, so it gets a copy and the caller's bytes stay const.
    Bytes copy = datagram;
    // In and out: the datagram's size goes in, and after the community parse it holds what is left
    // from the PDU on, which is the length snmp_pdu_parse needs.
    size_t length = copy.size();
    u_char community[256];
    size_t communityLength = sizeof community;
    long version = -1;
    u_char* pdu = snmp_comstr_parse(copy.data(), &length, community, &communityLength, &version);
    if (pdu == nullptr)
        return r;
    netsnmp_pdu* p = snmp_pdu_create(0);
    p->version = version;
    // Zero means success here. The command comes from the PDU's tag, so a well-formed request is
    // still not `ok`.
    if (snmp_pdu_parse(p, pdu, &length) == 0 && p->command == SNMP_MSG_RESPONSE) {
        r.ok = true;
        r.requestId = p->reqid;
        r.errorStatus = p->errstat;
        r.errorIndex = p->errindex;
        if (netsnmp_variable_list* v = p->variables) {
            r.type = v->type;
            if (v->type == ASN_INTEGER || v->type == ASN_GAUGE)
                r.integer = *v->val.integer;
            else if (v->type == ASN_OCTET_STR)
                r.text.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
        }
    }
    // Reached whether or not the PDU parsed; it also frees the bindings, so text and number must
    // have been copied out by now.
    snmp_free_pdu(p);
    return r;
}

// Both readers take the same facts from a well-formed reply.
void ExpectSame(const Bytes& reply, const std::string& what) {
    SCOPED_TRACE(what);
    const Reference want = NetSnmpParse(reply);
    // This ASSERT leaves only this helper, so the caller goes on to its next reply after a
    // failure.
    ASSERT_TRUE(want.ok) << "net-snmp refuses the reply";
    const SnmpValue got = ParseSnmpResponse(reply.data(), reply.size());
    EXPECT_EQ(static_cast<long>(got.requestId), want.requestId);
    // SnmpValue folds status and index into one flag, so either one being nonzero must set it. The
    // value of an error reply is not compared.
    EXPECT_EQ(got.error, want.errorStatus != 0 || want.errorIndex != 0);
    if (got.error)
        return;
    switch (want.type) {
        case ASN_INTEGER:
        case ASN_GAUGE:
            ASSERT_EQ(got.kind, SnmpValue::kNumber);
            // `number` is unsigned and 32 bits wide, so a negative INTEGER has no counterpart to
            // compare; only its kind is checked.
            if (want.integer >= 0) {
                EXPECT_EQ(got.number, static_cast<std::uint32_t>(want.integer));
            }
            break;
        case ASN_OCTET_STR:
            ASSERT_EQ(got.kind, SnmpValue::kText);
            EXPECT_EQ(got.text, want.text);
            break;
        default:
            EXPECT_EQ(got.kind, SnmpValue::kNothing) << "type " << want.type;
            break;
    }
}

Bytes Answer(printer_sim::SnmpAgent& agent, const Bytes& request) {
    return agent.answer(request.data(), request.size());
}

TEST(SnmpOracle, RepliesOfTheSimulatorReadAsNetSnmpReadsThem) {
    // The ports are picked for their BER size: 226 is E2, whose top bit needs a leading zero (00
    // E2), and 40000 is 9C40, which becomes 00 9C 40. The 200-character device id forces a
    // long-form length.
    struct Case {
        const char* what;
        int printers;
        int tcpPort;
        std::string deviceId;
        const char* community;
    } cases[] = {
        {"one printer", 1, 9100, "MFG:Tarsen;CMD:QVC;MDL:KWX Series QN;CLS:PRINTER;SN:1;",
         "rozizo"},
        {"a two-byte port", 2, 226, "MDL:KWX Series QN;SN:2;", "rozizo"},
        {"a three-byte port", 1, 40000, "MDL:KWX Series QN;SN:3;", "abcd"},
        {"a long device id", 127, 65535, std::string(200, 'x'), "a-longer-community"},
        {"an empty device id", 300, 1, "", "rozizo"},
    };
    for (const Case& c : cases) {
        printer_sim::SnmpAgentOptions o;
        o.community = c.community;
        o.printers = c.printers;
        o.tcp_port = c.tcpPort;
        o.device_ids = {c.deviceId};
        o.config_changes = 7;
        printer_sim::SnmpAgent agent(o, nullptr);
        const std::string what = c.what;
        ExpectSame(Answer(agent, SnmpProbe(c.community)), what + ": probe");
        ExpectSame(Answer(agent, SnmpPrinterCountRequest(c.community)), what + ": count");
        ExpectSame(Answer(agent, SnmpDeviceIdRequest(c.community, 1)), what + ": device id");
        ExpectSame(Answer(agent, SnmpPortRequest(c.community, 1)), what + ": port");
        // Index 127 is past the printers of most cases: noSuchName.
        ExpectSame(Answer(agent, SnmpDeviceIdRequest(c.community, 127)), what + ": index 127");
        // The ids take one, two and three content bytes: 4D, 01 2C and 01 11 70. ParseSnmpResponse
        // never sees the request, so it has to report the id it finds and leave the matching to
        // its caller.
        for (const char* id : {"request-id=77", "request-id=300", "request-id=70000"}) {
            std::string error;
            ASSERT_TRUE(agent.set_fault(id, &error)) << error;
            ExpectSame(Answer(agent, SnmpPortRequest(c.community, 1)), what + ": " + id);
        }
    }
}

TEST(SnmpOracle, HandWrittenValuesReadAsNetSnmpReadsThem) {
    // Builds the message from the inside out, since each length counts the bytes after it. For a
    // five-byte value the binding is 10, the list 14, the PDU 23 and the message body 31 bytes.
    // Lengths are single bytes, so each part must stay below 128.
    auto reply = [](Bytes value) {
        Bytes binding = {0x06, 0x03, 0x2B, 0x06, 0x01};
        binding.insert(binding.end(), value.begin(), value.end());
        Bytes list = {0x30, static_cast<std::uint8_t>(binding.size() + 2), 0x30,
                      static_cast<std::uint8_t>(binding.size())};
        list.insert(list.end(), binding.begin(), binding.end());
        // Request id 3, error status 0, error index 0.
        Bytes pdu = {0x02, 0x01, 0x03, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
        pdu.insert(pdu.end(), list.begin(), list.end());
        Bytes msg = {0x02, 0x01, 0x00, 0x04,
                     0x01, 'c',  0xA2, static_cast<std::uint8_t>(pdu.size())};
        msg.insert(msg.end(), pdu.begin(), pdu.end());
        Bytes out = {0x30, static_cast<std::uint8_t>(msg.size())};
        out.insert(out.end(), msg.begin(), msg.end());
        return out;
    };
    // 7FFFFFFF is the largest four-byte value with a clear top bit, so signed and unsigned
    // readings agree.
    ExpectSame(reply({0x42, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}), "Gauge32 of four bytes");
    ExpectSame(reply({0x42, 0x03, 0x01, 0x00, 0x00}), "Gauge32 of three bytes");
    // 00 80 is 128; without the zero byte, 80 would read as -128.
    ExpectSame(reply({0x02, 0x02, 0x00, 0x80}), "INTEGER with a leading zero");
    // 81 says that one length byte follows, here 3. BER allows this even where the short form
    // would do.
    ExpectSame(reply({0x04, 0x81, 0x03, 'a', 'b', 'c'}), "text with a long-form length");
    ExpectSame(reply({0x05, 0x00}), "NULL");
}

}  // namespace
