// BER of the discovery's SNMP v1 messages. The lengths follow from the community, which is a
// setting and so not always six characters.
#include "portmon/snmp.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace corvix::portmon {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes a BER length in its shortest form: 5 becomes 05, 200 becomes 81 C8 and 300 becomes 82 01
// 2C. The two-byte form reaches up to 65535, which the content must not exceed.
void PutLength(Bytes& out, std::size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
}

// The length precedes the content, so messages are built from the inside out: each level is
// finished before it is wrapped.
Bytes Tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    PutLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The shortest two's-complement form of a non-negative number.
Bytes Integer(std::uint32_t v) {
    // Bytes are put in front, low byte first, which leaves them in big-endian order. The loop runs
    // at least once, so 0 still gets its one content byte.
    Bytes content;
    do {
        content.insert(content.begin(), static_cast<std::uint8_t>(v));
        v >>= 8;
    } while (v != 0);
    // A set top bit would make the number negative, so a zero byte goes in front: 128 becomes 02
    // 02 00 80.
    if (content.front() & 0x80)
        content.insert(content.begin(), 0);
    return Tlv(0x02, content);
}

// The first two arcs share one byte, so there must be at least two: 1 and 3 give 1 * 40 + 3 = 43.
Bytes Oid(const std::vector<std::uint32_t>& arcs) {
    Bytes content{static_cast<std::uint8_t>(arcs[0] * 40 + arcs[1])};
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        Bytes arc;
        std::uint32_t v = arcs[i];
        // Base 128 with the lowest seven bits last and the top bit set on the bytes before it.
        // 2699 is 21 * 128 + 11 and becomes 95 0B.
        arc.push_back(v & 0x7F);
        while (v >>= 7)
            arc.insert(arc.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
        content.insert(content.end(), arc.begin(), arc.end());
    }
    return Tlv(0x06, content);
}

// Joins version 0 (SNMP v1), the community and the PDU in one sequence. The PDU holds the request
// id, two zeros for error-status and error-index, and a list with a single binding, whose value is
// NULL because a request only names the object.
Bytes Message(std::string_view community, std::uint8_t pdu, std::uint32_t requestId,
              const std::vector<std::uint32_t>& oid) {
    Bytes binding = Oid(oid);
    binding.push_back(0x05);  // NULL value
    binding.push_back(0x00);
    Bytes pduContent = Integer(requestId);
    for (const Bytes& b : {Integer(0), Integer(0), Tlv(0x30, Tlv(0x30, binding))})
        pduContent.insert(pduContent.end(), b.begin(), b.end());
    Bytes message = Integer(0);
    Bytes text = Tlv(0x04, Bytes(community.begin(), community.end()));
    Bytes p = Tlv(pdu, pduContent);
    message.insert(message.end(), text.begin(), text.end());
    message.insert(message.end(), p.begin(), p.end());
    return Tlv(0x30, message);
}

// Clamps before the conversion, as a negative index would otherwise turn into a huge arc.
std::uint32_t Index(int i) {
    return static_cast<std::uint32_t>(std::clamp(i, 1, kMaxPrinterIndex));
}

// A cursor over received bytes; every read stays inside them.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}

    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

    // A tag and its length whose content lies within the bytes.
    bool Header(std::uint8_t* tag, std::size_t* length) {
        // Accepts short lengths and the 81 and 82 forms, so 82 01 2C gives 300; other forms are
        // refused. The cursor has moved even when the result is false, so callers give up on the
        // message after a failure.
        if (left() < 2)
            return false;
        *tag = *p_++;
        std::uint8_t first = *p_++;
        if (first < 0x80) {
            *length = first;
        } else if (first == 0x81 && left() >= 1) {
            *length = *p_++;
        } else if (first == 0x82 && left() >= 2) {
            *length = static_cast<std::size_t>(p_[0]) << 8 | p_[1];
            p_ += 2;
        } else {
            return false;
        }
        // This comparison is what lets Take and Skip advance by the length without a check of
        // their own.
        return *length <= left();
    }
    bool Expect(std::uint8_t want, std::size_t* length) {
        std::uint8_t tag = 0;
        return Header(&tag, length) && tag == want;
    }
    bool Skip(std::uint8_t want) {
        std::size_t n = 0;
        if (!Expect(want, &n))
            return false;
        p_ += n;
        return true;
    }
    // Does not check n: it must be a length that Header or Expect has just accepted.
    const std::uint8_t* Take(std::size_t n) {
        const std::uint8_t* at = p_;
        p_ += n;
        return at;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Earlier bytes are shifted out beyond four, so a caller must make sure that a fifth leading byte
// is zero. 00 E2 gives 226.
std::uint32_t BigEndian(const std::uint8_t* p, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Cuts the value to capacity - 1 bytes so the terminator fits; capacity must be at least 1. The
// test on n avoids a memcpy from an empty view, whose data pointer may be null.
void CopyField(char* field, std::size_t capacity, std::string_view value) {
    std::size_t n = std::min(value.size(), capacity - 1);
    if (n > 0)
        std::memcpy(field, value.data(), n);
    field[n] = 0;
}

}  // namespace

std::vector<std::uint8_t> SnmpProbe(std::string_view community) {
    // A1 is GetNextRequest: it asks for the first object after this prefix, so the probe need not
    // name an object the device really has.
    return Message(community, 0xA1, kProbeRequestId, {1, 3, 6, 1, 2, 1, 43});
}

std::vector<std::uint8_t> SnmpPrinterCountRequest(std::string_view community) {
    // A0 is GetRequest, which needs the exact instance; the final 0 marks an object that exists
    // once and not per printer.
    return Message(community, 0xA0, kPrinterCountRequestId,
                   {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 1, 2, 0});
}

std::vector<std::uint8_t> SnmpDeviceIdRequest(std::string_view community, int index) {
    return Message(community, 0xA0, kDeviceIdRequestId,
                   {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, Index(index)});
}

std::vector<std::uint8_t> SnmpPortRequest(std::string_view community, int index) {
    // The request-id takes two bytes (00 E2): 226 has its top bit set.
    return Message(community, 0xA0, kPortRequestId,
                   {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 3, 1, 1, 6, Index(index), 1});
}

// Descends level by level and returns what it has at the first mismatch, so a result can carry a
// request id and still no value. The kind is set last, once the whole path to the value has been
// read.
SnmpValue ParseSnmpResponse(const std::uint8_t* data, std::size_t size) {
    SnmpValue v;
    if (data == nullptr)
        return v;
    Reader r(data, size);
    std::size_t length = 0;
    if (!r.Expect(0x30, &length))
        return v;
    // A second reader limited to the outer sequence, so bytes after the message are ignored and
    // inner lengths cannot reach past it.
    Reader msg(r.Take(length), length);
    if (!msg.Skip(0x02) || !msg.Skip(0x04))
        return v;
    std::size_t pduLength = 0;
    if (!msg.Expect(0xA2, &pduLength) || pduLength != msg.left())
        return v;
    std::size_t n = 0;
    // A 32-bit id with its top bit set takes five bytes, the first being 0; a nonzero fifth byte
    // would not fit and is refused.
    if (!msg.Expect(0x02, &n) || n < 1 || n > 5)
        return v;
    const std::uint8_t* id = msg.Take(n);
    if (n == 5 && id[0] != 0)
        return v;
    v.requestId = BigEndian(id, n);
    for (int i = 0; i < 2; ++i) {  // error-status, error-index
        if (!msg.Expect(0x02, &n) || n < 1)
            return v;
        if (msg.Take(n)[0] != 0) {
            v.error = true;
            return v;
        }
    }
    // Enters the list and its first binding, then steps over the object name. The reply is matched
    // by request id, not by object.
    if (!msg.Expect(0x30, &n) || !msg.Expect(0x30, &n) || !msg.Skip(0x06))
        return v;
    std::uint8_t tag = 0;
    if (!msg.Header(&tag, &n))
        return v;
    const std::uint8_t* content = msg.Take(n);
    // 02 is an integer and 42 a gauge. A number that does not take one to four bytes is reported
    // as 0; other tags leave the kind as it was.
    if (tag == 0x02 || tag == 0x42) {
        v.kind = SnmpValue::kNumber;
        v.number = n >= 1 && n <= 4 ? BigEndian(content, n) : 0;
    } else if (tag == 0x04) {
        v.kind = SnmpValue::kText;
        v.text.assign(reinterpret_cast<const char*>(content), n);
    }
    return v;
}

// Splits KEY:value; pairs, so MFG:A;MDL:B1;SN:7 gives three. A value runs to the next semicolon
// and may contain colons; the last one may lack its semicolon. Text without a colon ends the scan.
void ParseDeviceId(std::string_view deviceId, DiscoveredPrinter* row) {
    std::map<std::string_view, std::string_view> pairs;
    while (!deviceId.empty()) {
        std::size_t colon = deviceId.find(':');
        if (colon == std::string_view::npos)
            break;
        std::string_view key = deviceId.substr(0, colon);
        std::string_view rest = deviceId.substr(colon + 1);
        std::size_t semi = rest.find(';');
        // The views point into the caller's text, and nothing is copied before CopyField. emplace
        // keeps the first value when a key is repeated.
        pairs.emplace(key, rest.substr(0, semi));
        if (semi == std::string_view::npos)
            break;
        deviceId = rest.substr(semi + 1);
    }
    // Keys match exactly, and a missing one yields an empty view, so its field becomes an empty
    // string and does not keep old content.
    auto get = [&](std::string_view key) {
        auto it = pairs.find(key);
        return it == pairs.end() ? std::string_view{} : it->second;
    };
    CopyField(row->manufacturer, sizeof row->manufacturer, get("MFG"));
    CopyField(row->commandSet, sizeof row->commandSet, get("CMD"));
    CopyField(row->model, sizeof row->model, get("MDL"));
    CopyField(row->serialNumber, sizeof row->serialNumber, get("SN"));
}

}  // namespace corvix::portmon
