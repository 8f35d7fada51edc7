// The binary layouts of SIDs, access lists and self-relative descriptors, and the SDDL text
// that builds them.
#include <cstring>

#include "access/security.h"
#include "base/winerror.h"

namespace corvix::access {
namespace {

// The furthest a block is followed when its caller gives no size.
constexpr std::size_t kMaxDescriptor = 65536;

// Copies the bytes because an offset may leave the field unaligned, where a direct 16-bit load
// would not be allowed. Values are in the host's byte order.
std::uint16_t U16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
std::uint32_t U32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// Overwrites bytes that must already exist: the vector has to be resized past `at` before the
// call.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    std::memcpy(&out[at], &v, 2);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    std::memcpy(&out[at], &v, 4);
}

// The length of the SID at `p` within `room` bytes, or 0.
std::size_t SidLength(const std::uint8_t* p, std::size_t room) {
    // `room` is tested first, so that the revision and count bytes are read only when the fixed 8
    // bytes are there. A count of 2 makes 16 bytes, and with only 12 in `room` the result is 0.
    if (room < 8 || p[0] != 1 || p[1] == 0 || p[1] > 15)
        return 0;
    const std::size_t n = 8 + 4u * p[1];
    return n <= room ? n : 0;
}

std::optional<std::vector<std::uint8_t>> SidAt(const std::uint8_t* base, std::size_t size,
                                               std::uint32_t offset) {
    // An offset below 20 would point into the header itself, so it is refused along with one past
    // the end.
    if (offset < sizeof(SECURITY_DESCRIPTOR_RELATIVE) || offset >= size)
        return std::nullopt;
    const std::size_t n = SidLength(base + offset, size - offset);
    if (n == 0)
        return std::nullopt;
    return std::vector<std::uint8_t>(base + offset, base + offset + n);
}

// The block's own size, read from its parts, within `limit` bytes; 0 when malformed.
std::size_t BoundOf(const std::uint8_t* p, std::size_t limit) {
    // The size test must stay first: it covers the header fields read after it.
    if (limit < sizeof(SECURITY_DESCRIPTOR_RELATIVE) || p[0] != 1 ||
        (U16(p + 2) & SE_SELF_RELATIVE) == 0)
        return 0;
    // Grows to the furthest end of any part. With an owner of 16 bytes at 20 and a list of 28
    // bytes at 36, it goes from 20 to 36 to 64.
    std::size_t end = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    // The offsets of owner, group and DACL in the header. The one at 12 is left out because
    // ReadDescriptor refuses a block where it is not 0.
    for (std::size_t field : {4u, 8u, 16u}) {
        const std::uint32_t off = U32(p + field);
        if (off == 0)
            continue;
        if (off >= limit)
            return 0;
        std::size_t n = 0;
        // An access list states its size in bytes 2 and 3, so its header has to fit before that is
        // read; a SID's length follows from its count.
        if (field == 16) {
            if (limit - off < sizeof(ACL))
                return 0;
            n = U16(p + off + 2);
        } else {
            n = SidLength(p + off, limit - off);
        }
        // Compared by subtraction, which cannot wrap because `off` is below `limit`.
        if (n == 0 || n > limit - off)
            return 0;
        end = std::max<std::size_t>(end, off + n);
    }
    return end;
}

struct Right {
    const char16_t* letters;
    std::uint32_t mask;
};
// The first four occupy the top four bits of a mask. They are stored as they are and become
// concrete rights only in GrantedRights.
constexpr Right kRights[] = {
    {u"GA", 0x10000000}, {u"GR", 0x80000000}, {u"GW", 0x40000000}, {u"GX", 0x20000000},
    {u"RC", 0x00020000}, {u"SD", 0x00010000}, {u"WD", 0x00040000}, {u"WO", 0x00080000},
    {u"RP", 0x00000010}, {u"WP", 0x00000020}, {u"CC", 0x00000001}, {u"DC", 0x00000002},
    {u"LC", 0x00000004}, {u"SW", 0x00000008}, {u"LO", 0x00000080}, {u"DT", 0x00000040},
    {u"CR", 0x00000100}, {u"FA", 0x001F01FF}, {u"FR", 0x00120089}, {u"FW", 0x00120116},
    {u"FX", 0x001200A0}, {u"KA", 0x000F003F}, {u"KR", 0x00020019}, {u"KW", 0x00020006},
    {u"KX", 0x00020019},
};

// Takes either one hexadecimal number or a run of two-letter codes joined by OR: "FRFW" gives
// 0x00120089 | 0x00120116 = 0x0012019F. Empty text is valid and gives 0. One unknown code fails
// the whole field.
std::optional<std::uint32_t> ParseRights(std::u16string_view t) {
    if (t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
        std::uint64_t v = 0;
        // Ten characters are "0x" and eight digits, the most that fit 32 bits.
        if (t.size() > 10)
            return std::nullopt;
        for (char16_t c : t.substr(2)) {
            int d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return std::nullopt;
            v = v * 16 + d;
        }
        return static_cast<std::uint32_t>(v);
    }
    if (t.size() % 2 != 0)
        return std::nullopt;
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < t.size(); i += 2) {
        const std::u16string_view two = t.substr(i, 2);
        bool found = false;
        for (const Right& r : kRights)
            if (two == r.letters) {
                mask |= r.mask;
                found = true;
            }
        if (!found)
            return std::nullopt;
    }
    return mask;
}

// Reads two-letter codes like ParseRights: "OICI" gives 1 | 2 = 3, and empty text gives 0.
std::optional<std::uint8_t> ParseAceFlags(std::u16string_view t) {
    if (t.size() % 2 != 0)
        return std::nullopt;
    std::uint8_t flags = 0;
    for (std::size_t i = 0; i < t.size(); i += 2) {
        const std::u16string_view two = t.substr(i, 2);
        if (two == u"OI")
            flags |= OBJECT_INHERIT_ACE;
        else if (two == u"CI")
            flags |= CONTAINER_INHERIT_ACE;
        else if (two == u"NP")
            flags |= NO_PROPAGATE_INHERIT_ACE;
        else if (two == u"IO")
            flags |= INHERIT_ONLY_ACE;
        else if (two == u"ID")
            flags |= INHERITED_ACE;
        else
            return std::nullopt;
    }
    return flags;
}

// Aliases and known SIDs go through the identity map and come back from SidOf. When SidOf has no
// SID to give, `error` keeps the value ParseSddl set at its start.
std::optional<std::vector<std::uint8_t>> ParseSid(std::u16string_view t, std::uint32_t& error) {
    const auto id = IdentityOfSddl(t);
    if (!id) {
        error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    if (id->principal == Principal::None) {
        // Well-formed but nobody here: keep the SID as written, the mapping drops it.
        std::vector<std::uint8_t> sid;
        std::vector<std::uint64_t> parts;
        // Skips "S-" and splits the rest at the dashes: "S-1-5-21-7" gives 1, 5, 21, 7. Digits are
        // not checked here, so this depends on IdentityOfSddl having accepted the form.
        std::size_t i = 2;
        while (i < t.size()) {
            std::uint64_t v = 0;
            while (i < t.size() && t[i] != u'-')
                v = v * 10 + (t[i++] - u'0');
            parts.push_back(v);
            ++i;
        }
        // The first two numbers are the revision and the authority, so four parts leave two
        // subauthorities and 16 bytes.
        sid.resize(8 + 4 * (parts.size() - 2));
        sid[0] = 1;
        sid[1] = static_cast<std::uint8_t>(parts.size() - 2);
        // The authority is stored big-endian in six bytes: 5 becomes five zero bytes and then 5.
        // The subauthorities after it use the host's order.
        for (int k = 0; k < 6; ++k)
            sid[2 + k] = static_cast<std::uint8_t>(parts[1] >> (8 * (5 - k)));
        for (std::size_t k = 2; k < parts.size(); ++k)
            Put32(sid, 8 + 4 * (k - 2), static_cast<std::uint32_t>(parts[k]));
        return sid;
    }
    return SidOf(*id);
}

}  // namespace

// Copies the entries out in list order, which GrantedRights depends on. It is all or nothing: one
// malformed or unsupported entry rejects the whole list, so no denial is silently lost. Bytes
// after the last counted entry are ignored.
std::optional<std::vector<Entry>> ReadAcl(const void* aclp, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(aclp);
    if (!p || size < sizeof(ACL) || (p[0] != 2 && p[0] != 4))
        return std::nullopt;
    const std::size_t aclSize = U16(p + 2);
    const std::size_t count = U16(p + 4);
    if (aclSize < sizeof(ACL) || aclSize > size)
        return std::nullopt;
    std::vector<Entry> out;
    std::size_t at = sizeof(ACL);
    for (std::size_t i = 0; i < count; ++i) {
        // `at` never passes `aclSize`, because each entry was checked to fit before being stepped
        // over, so the subtraction cannot wrap.
        if (aclSize - at < sizeof(ACE_HEADER))
            return std::nullopt;
        const std::uint8_t type = p[at];
        const std::uint8_t flags = p[at + 1];
        const std::size_t aceSize = U16(p + at + 2);
        // Twelve bytes are the header, the mask and the first four bytes of the SID. The minimum
        // also makes each step move forward.
        if (aceSize < 12 || aceSize > aclSize - at || aceSize % 4 != 0)
            return std::nullopt;
        if (type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_DENIED_ACE_TYPE)
            return std::nullopt;  // object and audit entries do not occur here
        // The SID may be shorter than the space its entry leaves for it; the step by `aceSize`
        // skips the rest.
        const std::size_t sidLen = SidLength(p + at + 8, aceSize - 8);
        if (sidLen == 0 || (flags & ~VALID_INHERIT_FLAGS) != 0)
            return std::nullopt;
        Entry e;
        e.allow = type == ACCESS_ALLOWED_ACE_TYPE;
        e.flags = flags;
        e.mask = U32(p + at + 4);
        e.sid.assign(p + at + 8, p + at + 8 + sidLen);
        out.push_back(std::move(e));
        at += aceSize;
    }
    return out;
}

// The inverse of ReadAcl, keeping the order given. Sizes are cut to 16 bits, so callers must keep
// the list within 65535 bytes: SetEntriesInAclW checks the result, and ParseSddl adds up the size
// as it reads.
std::vector<std::uint8_t> WriteAcl(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out(sizeof(ACL));
    for (const Entry& e : entries) {
        const std::size_t at = out.size();
        // Header and mask take 8 bytes and the SID is rounded up to a multiple of 4, as ReadAcl
        // requires: a 16-byte SID makes an entry of 24.
        const std::size_t size = 8 + ((e.sid.size() + 3) & ~std::size_t(3));
        out.resize(at + size);
        out[at] = e.allow ? ACCESS_ALLOWED_ACE_TYPE : ACCESS_DENIED_ACE_TYPE;
        out[at + 1] = e.flags;
        Put16(out, at + 2, static_cast<std::uint16_t>(size));
        Put32(out, at + 4, e.mask);
        std::memcpy(&out[at + 8], e.sid.data(), e.sid.size());
    }
    // The header is filled last, when the total size is known.
    out[0] = 2;
    Put16(out, 2, static_cast<std::uint16_t>(out.size()));
    Put16(out, 4, static_cast<std::uint16_t>(entries.size()));
    return out;
}

// Checks each offset against `size` and copies the parts, so the result does not refer to the
// caller's block. An offset of 0 means an absent part, but a bad one fails the whole read.
std::optional<Descriptor> ReadDescriptor(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (!p || size < sizeof(SECURITY_DESCRIPTOR_RELATIVE) || p[0] != 1)
        return std::nullopt;
    Descriptor d;
    d.control = U16(p + 2);
    if ((d.control & SE_SELF_RELATIVE) == 0)
        return std::nullopt;  // only our own one-block layout exists here
    if (const std::uint32_t off = U32(p + 4)) {
        d.owner = SidAt(p, size, off);
        if (!d.owner)
            return std::nullopt;
    }
    if (const std::uint32_t off = U32(p + 8)) {
        d.group = SidAt(p, size, off);
        if (!d.group)
            return std::nullopt;
    }
    if (U32(p + 12) != 0)
        return std::nullopt;  // audit lists are not kept
    // The control bit decides, not the offset: without it the offset is not looked at and
    // `hasDacl` keeps its default.
    if (d.control & SE_DACL_PRESENT) {
        d.hasDacl = true;
        if (const std::uint32_t off = U32(p + 16)) {
            if (off < sizeof(SECURITY_DESCRIPTOR_RELATIVE) || off >= size)
                return std::nullopt;
            auto acl = ReadAcl(p + off, size - off);
            if (!acl)
                return std::nullopt;
            d.dacl = std::move(*acl);
        } else {
            d.hasDacl = false;  // a null list: nothing to map, the default applies
        }
    }
    return d;
}

// For callers that have only a pointer. BoundOf measures the block from its own fields, and the
// full read is then held to that length. The memory must really extend as far as those fields say.
std::optional<Descriptor> ReadDescriptor(const void* data) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    const std::size_t bound = p ? BoundOf(p, kMaxDescriptor) : 0;
    if (bound == 0)
        return std::nullopt;
    return ReadDescriptor(data, bound);
}

// Appends owner, group and list after the header and writes each offset back into it. With an
// owner of 16 bytes and a group of 12, they land at 20 and 36 and the list at 48.
std::vector<std::uint8_t> WriteDescriptor(const Descriptor& d) {
    std::vector<std::uint8_t> out(sizeof(SECURITY_DESCRIPTOR_RELATIVE));
    out[0] = 1;
    // Only the protected and auto-inherited bits are carried over. The other two are worked out,
    // so that they agree with what is actually written.
    std::uint16_t control = (d.control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED)) |
                            SE_SELF_RELATIVE | (d.hasDacl ? SE_DACL_PRESENT : 0);
    Put16(out, 2, control);
    auto append = [&](const std::vector<std::uint8_t>& part, std::size_t field) {
        const std::size_t at = out.size();
        out.insert(out.end(), part.begin(), part.end());
        while (out.size() % 4)
            out.push_back(0);
        Put32(out, field, static_cast<std::uint32_t>(at));
    };
    if (d.owner)
        append(*d.owner, 4);
    if (d.group)
        append(*d.group, 8);
    // A list without entries is still written, as a bare 8-byte header, which keeps it distinct
    // from no list.
    if (d.hasDacl)
        append(WriteAcl(d.dacl), 16);
    return out;
}

// Walks the text part by part. In "O:BAG:SYD:P(A;OICI;FA;;;BA)" the owner is "BA", the group "SY",
// and the D part sets the protected flag and adds one entry. Parts may come in any order but not
// twice, and empty text gives an empty descriptor.
std::optional<Descriptor> ParseSddl(std::u16string_view t, std::uint32_t& error) {
    // Preset so that each plain return below already reports a failure; it is cleared only at the
    // end.
    error = ERROR_INVALID_PARAMETER;
    Descriptor d;
    bool seenO = false, seenG = false, seenD = false;
    std::size_t i = 0;
    auto skipSpaces = [&] {
        while (i < t.size() && t[i] == u' ')
            ++i;
    };
    skipSpaces();
    while (i < t.size()) {
        if (i + 1 >= t.size() || t[i + 1] != u':')
            return std::nullopt;
        const char16_t part = t[i];
        i += 2;
        // A part runs to the next "X:" that starts a part (a SID never holds ':').
        std::size_t end = i;
        // Letters inside parentheses cannot start a new part; only those at depth 0 can.
        int depth = 0;
        while (end < t.size()) {
            if (t[end] == u'(')
                ++depth;
            else if (t[end] == u')')
                --depth;
            else if (depth == 0 && end + 1 < t.size() && t[end + 1] == u':' &&
                     (t[end] == u'O' || t[end] == u'G' || t[end] == u'D' || t[end] == u'S'))
                break;
            if (depth < 0)
                return std::nullopt;
            ++end;
        }
        if (depth != 0)
            return std::nullopt;
        std::u16string_view body = t.substr(i, end - i);
        while (!body.empty() && body.back() == u' ')
            body.remove_suffix(1);
        i = end;
        if (part == u'O' || part == u'G') {
            if ((part == u'O' && seenO) || (part == u'G' && seenG))
                return std::nullopt;
            auto sid = ParseSid(body, error);
            if (!sid)
                return std::nullopt;
            (part == u'O' ? d.owner : d.group) = std::move(*sid);
            (part == u'O' ? seenO : seenG) = true;
            continue;
        }
        if (part != u'D' || seenD)
            return std::nullopt;  // audit lists are not supported
        seenD = true;
        d.hasDacl = true;
        // Counts what WriteAcl will produce, so that an oversized list is refused before it is
        // built.
        std::size_t aclBytes = sizeof(ACL);
        std::size_t k = 0;
        // Flags stand before the first parenthesis and may be joined: "PAI" is read as P, one
        // character, and then AI, two.
        while (k < body.size() && body[k] != u'(') {
            if (body.substr(k, 2) == u"AI")
                d.control |= SE_DACL_AUTO_INHERITED;
            else if (body.substr(k, 2) == u"AR")
                ;  // asked for inheritance: nothing to keep
            else if (body[k] == u'P') {
                d.control |= SE_DACL_PROTECTED;
                k += 1;
                continue;
            } else
                return std::nullopt;
            k += 2;
        }
        while (k < body.size()) {
            if (body[k] != u'(')
                return std::nullopt;
            const std::size_t close = body.find(u')', k);
            if (close == std::u16string_view::npos)
                return std::nullopt;
            std::u16string_view ace = body.substr(k + 1, close - k - 1);
            k = close + 1;
            std::u16string_view f[6];
            for (int n = 0; n < 6; ++n) {
                const std::size_t semi = ace.find(u';');
                // The first five fields must end in a semicolon and the sixth must hold none, so
                // an entry has exactly six fields.
                if ((n < 5) != (semi != std::u16string_view::npos))
                    return std::nullopt;
                f[n] = ace.substr(0, semi);
                ace = n < 5 ? ace.substr(semi + 1) : std::u16string_view{};
            }
            Entry e;
            if (f[0] == u"A")
                e.allow = true;
            else if (f[0] == u"D")
                e.allow = false;
            else
                return std::nullopt;
            const auto flags = ParseAceFlags(f[1]);
            const auto rights = ParseRights(f[2]);
            // The fourth and fifth fields belong to object entries, which the entry type here
            // cannot hold, so they must be empty.
            if (!flags || !rights || !f[3].empty() || !f[4].empty())
                return std::nullopt;
            auto sid = ParseSid(f[5], error);
            if (!sid)
                return std::nullopt;
            e.flags = *flags;
            e.mask = *rights;
            e.sid = std::move(*sid);
            aclBytes += 8 + ((e.sid.size() + 3) & ~std::size_t(3));
            d.dacl.push_back(std::move(e));
            if (aclBytes > 0xFFFF)
                return std::nullopt;  // more than one list can hold
        }
    }
    error = 0;
    return d;
}

// Works out what the list gives `uid` by walking it in order. `g` supplies the concrete rights
// behind the generic bits. With `inherited` set, the answer is for a file created inside the
// folder, not for the object itself. No list gives 0.
std::uint32_t GrantedRights(const Descriptor& d, std::uint32_t uid, std::uint32_t owner,
                            const GenericMapping& g, bool inherited) {
    if (!d.hasDacl)
        return 0;
    std::uint32_t granted = 0, denied = 0;
    for (const Entry& e : d.dacl) {
        // For a child file only object-inherit entries count; for the object itself the
        // inherit-only ones are skipped.
        if (inherited ? (e.flags & OBJECT_INHERIT_ACE) == 0 : (e.flags & INHERIT_ONLY_ACE) != 0)
            continue;
        // An entry whose SID maps to nobody here, or to someone other than this user, has no
        // effect.
        const auto id = IdentityOfSid(e.sid.data(), e.sid.size());
        if (!id || !Covers(*id, uid, owner))
            continue;
        // Drops the four generic bits, which the tests below replace with their mapped rights.
        std::uint32_t m = e.mask & 0x0FFFFFFF;
        if (e.mask & 0x80000000)
            m |= g.read;
        if (e.mask & 0x40000000)
            m |= g.write;
        if (e.mask & 0x20000000)
            m |= g.execute;
        if (e.mask & 0x10000000)
            m |= g.all;
        // The first entry to mention a right settles it. After a denial of 0x2, allowing 0x3
        // grants only 0x1, and a later denial of 0x1 changes nothing.
        if (e.allow)
            granted |= m & ~denied;
        else
            denied |= m & ~granted;
    }
    return granted;
}

}  // namespace corvix::access
