// The discovery's SNMP messages: exact request bytes for any community, and the parse of
// replies that may be short, forged or malformed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "portmon/snmp.h"

namespace {

using namespace corvix::portmon;
using Bytes = std::vector<std::uint8_t>;

// Reads pairs of hex digits and skips spaces between them. A single character left at the end is
// dropped, because the loop needs two.
Bytes Hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The characters alone, without a terminator, as an OCTET STRING carries them.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Checks whole messages, so a wrong length anywhere shows. In the probe the outer 0x24 is 36: 3
// bytes of version, 8 of community and 25 of PDU. The probe is a GetNext (A1), the others are Gets
// (A0). The printer index is the last OID arc for the device id but the last but one for the port.
TEST(SnmpRequests, BytesFollowTheCommunityLength) {
    struct Case {
        const char* what;
        Bytes got, want;
    } cases[] = {
        {"probe", SnmpProbe("rozizo"),
         Concat(
             {Hex("30 24 02 01 00 04 06"), Text("rozizo"),
              Hex("A1 17 02 01 01 02 01 00 02 01 00 30 0C 30 0A 06 06 2B 06 01 02 01 2B 05 00")})},
        {"count", SnmpPrinterCountRequest("rozizo"),
         Concat({Hex("30 2B 02 01 00 04 06"), Text("rozizo"),
                 Hex("A0 1E 02 01 03 02 01 00 02 01 00 30 13 30 11 06 0D 2B 06 01 04 01 95 0B 01 "
                     "02 01 01 02 00 05 00")})},
        {"device id 1", SnmpDeviceIdRequest("rozizo", 1),
         Concat({Hex("30 2D 02 01 00 04 06"), Text("rozizo"),
                 Hex("A0 20 02 01 02 02 01 00 02 01 00 30 15 30 13 06 0F 2B 06 01 04 01 95 0B 01 "
                     "02 01 02 01 01 03 01 05 00")})},
        {"device id 2", SnmpDeviceIdRequest("rozizo", 2),
         Concat({Hex("30 2D 02 01 00 04 06"), Text("rozizo"),
                 Hex("A0 20 02 01 02 02 01 00 02 01 00 30 15 30 13 06 0F 2B 06 01 04 01 95 0B 01 "
                     "02 01 02 01 01 03 02 05 00")})},
        {"port 1", SnmpPortRequest("rozizo", 1),
         Concat({Hex("30 2F 02 01 00 04 06"), Text("rozizo"),
                 Hex("A0 22 02 02 00 E2 02 01 00 02 01 00 30 16 30 14 06 10 2B 06 01 04 01 95 0B "
                     "01 02 01 03 01 01 06 01 01 05 00")})},
        {"port 2", SnmpPortRequest("rozizo", 2),
         Concat({Hex("30 2F 02 01 00 04 06"), Text("rozizo"),
                 Hex("A0 22 02 02 00 E2 02 01 00 02 01 00 30 16 30 14 06 10 2B 06 01 04 01 95 0B "
                     "01 02 01 03 01 01 06 02 01 05 00")})},
        // Four characters: the outer and community lengths shrink by two, the PDU stays.
        {"probe, short community", SnmpProbe("abcd"),
         Concat(
             {Hex("30 22 02 01 00 04 04"), Text("abcd"),
              Hex("A1 17 02 01 01 02 01 00 02 01 00 30 0C 30 0A 06 06 2B 06 01 02 01 2B 05 00")})},
        {"port 2, short community", SnmpPortRequest("abcd", 2),
         Concat({Hex("30 2D 02 01 00 04 04"), Text("abcd"),
                 Hex("A0 22 02 02 00 E2 02 01 00 02 01 00 30 16 30 14 06 10 2B 06 01 04 01 95 0B "
                     "01 02 01 03 01 01 06 02 01 05 00")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.want);
    }
    // A community too long for a one-byte length takes the long form.
    Bytes longer = SnmpProbe(std::string(200, 'x'));
    // 3 bytes of version, 203 of community (tag, two length bytes, 200 characters) and 25 of PDU
    // make 231, or E7. That is above 127, so 81 announces one length byte.
    EXPECT_EQ(Bytes(longer.begin(), longer.begin() + 3), Hex("30 81 E7"));
    // Offset 6 follows the three-byte outer header and the three-byte version; C8 is 200.
    EXPECT_EQ(Bytes(longer.begin() + 6, longer.begin() + 9), Hex("04 81 C8"));
}

// A GetResponse as an agent sends it: one binding of `value` (tag, length, content).
Bytes Response(const Bytes& requestId, const Bytes& value,
               const Bytes& errors = Hex("02 01 00 02 01 00")) {
    // `value` is inserted as it stands, so a case can give it a length that lies while the lengths
    // around it still add up.
    Bytes binding = Concat({Hex("06 08 2B 06 01 04 01 95 0B 01"), value});
    // The outer list holds the binding plus its own two-byte header, hence the +2. With a
    // three-byte value the binding is 13 bytes and the list 17. All lengths here are single bytes,
    // so the body must stay below 128.
    Bytes list = Concat({Bytes{0x30, static_cast<std::uint8_t>(binding.size() + 2), 0x30,
                               static_cast<std::uint8_t>(binding.size())},
                         binding});
    // `requestId` and `errors` are complete TLVs, so callers choose their widths too.
    Bytes pdu = Concat({requestId, errors, list});
    Bytes body = Concat({Hex("02 01 00 04 06"), Text("rozizo"),
                         Bytes{0xA2, static_cast<std::uint8_t>(pdu.size())}, pdu});
    return Concat({Bytes{0x30, static_cast<std::uint8_t>(body.size())}, body});
}

// Replies that are sound outside but odd inside still give their request id. Five content bytes
// (00 FF FF FF FF) keep the kind kNumber with the number 0. A text claiming 127 bytes where one is
// present yields kNothing. A nonzero status or a nonzero index alone is enough for `error`.
TEST(SnmpReplies, ValuesAreReadAndMalformedRepliesFindNothing) {
    const std::string id = "MFG:Tarsen;MDL:KWX Series QN;SN:1;";
    struct Case {
        const char* what;
        Bytes reply;
        int kind;
        std::uint32_t number, requestId;
        bool error;
        std::string text;
    } cases[] = {
        {"one-byte count", Response(Hex("02 01 03"), Hex("02 01 02")), SnmpValue::kNumber, 2, 3,
         false, ""},
        {"two-byte port", Response(Hex("02 02 00 E2"), Hex("02 02 00 E2")), SnmpValue::kNumber, 226,
         226, false, ""},
        {"three-byte port", Response(Hex("02 02 00 E2"), Hex("02 03 00 80 00")), SnmpValue::kNumber,
         32768, 226, false, ""},
        {"gauge", Response(Hex("02 01 03"), Hex("42 04 00 01 00 00")), SnmpValue::kNumber, 65536, 3,
         false, ""},
        {"five-byte number", Response(Hex("02 01 03"), Hex("02 05 00 FF FF FF FF")),
         SnmpValue::kNumber, 0, 3, false, ""},
        {"device id",
         Response(Hex("02 01 02"), Concat({Bytes{0x04, (std::uint8_t)id.size()}, Text(id)})),
         SnmpValue::kText, 0, 2, false, id},
        {"error status", Response(Hex("02 01 02"), Hex("05 00"), Hex("02 01 02 02 01 01")),
         SnmpValue::kNothing, 0, 2, true, ""},
        {"error index", Response(Hex("02 01 02"), Hex("05 00"), Hex("02 01 00 02 01 01")),
         SnmpValue::kNothing, 0, 2, true, ""},
        {"no such value type", Response(Hex("02 01 03"), Hex("05 00")), SnmpValue::kNothing, 0, 3,
         false, ""},
        {"text past the datagram", Response(Hex("02 01 02"), Hex("04 7F 41")), SnmpValue::kNothing,
         0, 2, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every field is compared, so those a reply does not fill must hold their defaults: 0 for
        // the number and an empty text.
        SnmpValue v = ParseSnmpResponse(c.reply.data(), c.reply.size());
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.number, c.number);
        EXPECT_EQ(v.requestId, c.requestId);
        EXPECT_EQ(v.error, c.error);
        EXPECT_EQ(v.text, c.text);
    }

    // 41 bytes: the two-byte header, version at 2, community at 5, PDU tag at 13 and PDU length at
    // 14. The edits below rely on these offsets, which move if the community in Response changes
    // length.
    Bytes good = Response(Hex("02 01 03"), Hex("02 01 02"));
    // Not a response, or a PDU whose length disagrees with the message.
    Bytes request = good;
    // A0 is the tag of a GetRequest; everything else stays a valid reply.
    request[13] = 0xA0;
    Bytes badLength = good;
    // The PDU now claims 27 bytes while 26 are left in the message.
    badLength[14] += 1;
    for (const Bytes& b : {request, badLength})
        EXPECT_EQ(ParseSnmpResponse(b.data(), b.size()).kind, SnmpValue::kNothing);
    // Every cut of a good reply finds nothing and reads no byte past the cut.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // A vector of its own with just `n` bytes, so a read past the cut also leaves the vector.
        // At n = 0 the parser gets an empty range.
        Bytes cut(good.begin(), good.begin() + n);
        // The outer length still says 39, more than any cut has left after its header.
        EXPECT_EQ(ParseSnmpResponse(cut.data(), cut.size()).kind, SnmpValue::kNothing) << n;
    }
}

// Spaces around a value are kept, the last value needs no semicolon, the first of two equal keys
// wins, and a key without a colon gives nothing. A serial number is cut to 19 characters: the 23
// in the fourth case lose their last four.
TEST(DeviceIds, KeysAreReadIntoTheirFields) {
    struct Case {
        const char* id;
        const char *manufacturer, *command, *model, *serial;
    } cases[] = {
        {"MFG:x;MDL: KWX Series QN ;SN:123", "x", "", " KWX Series QN ", "123"},
        {"MFG:Tarsen;CMD:QVC;MDL:KWX Series QN;SN:ABC", "Tarsen", "QVC", "KWX Series QN", "ABC"},
        {"SN:first;SN:second;", "", "", "", "first"},
        {"SN:01234567890123456789XYZ;", "", "", "", "0123456789012345678"},
        {"MDL", "", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Zeroed first, so a key missing from the id can be checked as an empty string.
        DiscoveredPrinter row{};
        ParseDeviceId(c.id, &row);
        EXPECT_STREQ(row.manufacturer, c.manufacturer);
        EXPECT_STREQ(row.commandSet, c.command);
        EXPECT_STREQ(row.model, c.model);
        EXPECT_STREQ(row.serialNumber, c.serial);
    }
}

}  // namespace
