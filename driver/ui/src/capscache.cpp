/*
 * Flattens a capabilities record into one block of bytes and rebuilds it from such a block. The
 * block is the fixed record followed by the entries of each list, packed in the order of kLists,
 * with only the counts to tell where one list ends and the next begins. Writing, reading and
 * releasing walk the same table, which keeps them in step. A record filled by the reader owns its
 * arrays and has to go through the release function.
 */
#include "driverui/capscache.h"

#include <cstring>

namespace corvix::driverui {
namespace {

using Corvix::_Capabilities;

// One list of the record: where its count and its pointer sit, and its entry size.
struct List {
    std::size_t countAt, pointerAt, entry;
};
// The row order is the order of the entries in the stored bytes, so moving a row makes values
// written earlier read wrongly. A list added to the record needs a row here, or its pointer would
// be stored as a live address.
constexpr List kLists[] = {
    {offsetof(_Capabilities, host_port_count), offsetof(_Capabilities, host_ports),
     sizeof(Corvix::_PortCaps)},
    {offsetof(_Capabilities, device_port_count), offsetof(_Capabilities, device_ports),
     sizeof(Corvix::_PortCaps)},
    {offsetof(_Capabilities, software_interface_count),
     offsetof(_Capabilities, software_interfaces), sizeof(Corvix::_InterfaceCaps)},
    {offsetof(_Capabilities, ocp_language_count), offsetof(_Capabilities, ocp_languages),
     sizeof(Corvix::_OCPLanguageCaps)},
    {offsetof(_Capabilities, graphic_format_count), offsetof(_Capabilities, graphic_formats),
     sizeof(std::int32_t)},
    {offsetof(_Capabilities, font_count), offsetof(_Capabilities, fonts),
     sizeof(Corvix::_FontCaps)},
    {offsetof(_Capabilities, graphic_count), offsetof(_Capabilities, graphics),
     sizeof(Corvix::_TemplateCaps)},
    {offsetof(_Capabilities, template_count), offsetof(_Capabilities, templates),
     sizeof(Corvix::_TemplateCaps)},
    {offsetof(_Capabilities, barcode_count), offsetof(_Capabilities, barcodes),
     sizeof(Corvix::_BarCodeCaps)},
};

// The record's members are unaligned: go through bytes.
std::int32_t CountOf(const _Capabilities& caps, const List& list) {
    std::int32_t n = 0;
    std::memcpy(&n, reinterpret_cast<const std::uint8_t*>(&caps) + list.countAt, sizeof(n));
    return n;
}
std::uint8_t* PointerOf(const _Capabilities& caps, const List& list) {
    std::uint8_t* p = nullptr;
    std::memcpy(&p, reinterpret_cast<const std::uint8_t*>(&caps) + list.pointerAt, sizeof(p));
    return p;
}
void SetPointer(_Capabilities& caps, const List& list, std::uint8_t* p) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&caps) + list.pointerAt, &p, sizeof(p));
}

}  // namespace

std::vector<std::uint8_t> WriteCapabilitiesCache(const _Capabilities& caps) {
    std::vector<std::uint8_t> out(sizeof(_Capabilities));
    std::memcpy(out.data(), &caps, sizeof(_Capabilities));
    for (const List& list : kLists) {
        const std::int32_t n = CountOf(caps, list);
        const std::uint8_t* p = PointerOf(caps, list);
        // The addresses mean nothing to another process: the stored record holds none.
        std::memset(out.data() + list.pointerAt, 0, sizeof(void*));
        if (n <= 0 || p == nullptr) {
            // A count without its entries is stored as an empty list.
            const std::int32_t zero = 0;
            std::memcpy(out.data() + list.countAt, &zero, sizeof(zero));
            continue;
        }
        // Three graphic formats, for example, add 3 * 4 = 12 bytes, with no padding or marker
        // after them.
        out.insert(out.end(), p, p + static_cast<std::size_t>(n) * list.entry);
    }
    return out;
}

bool ReadCapabilitiesCache(const std::uint8_t* data, std::size_t size, _Capabilities& caps) {
    // Cleared first, so a false return leaves an empty record. Arrays that caps already held are
    // not freed here.
    std::memset(&caps, 0, sizeof(caps));
    if (data == nullptr || size <= sizeof(_Capabilities))
        return false;
    _Capabilities head;
    std::memcpy(&head, data, sizeof(head));
    // Every count within the value, summed in 64 bits: a written count cannot wrap the sum.
    std::uint64_t need = sizeof(_Capabilities);
    for (const List& list : kLists) {
        const std::int32_t n = CountOf(head, list);
        if (n < 0)
            return false;
        need += static_cast<std::uint64_t>(n) * list.entry;
        if (need > size)
            return false;
    }
    // This also copies the pointer bytes of the input, so the loop below has to replace each of
    // them, with null for an empty list.
    std::memcpy(&caps, &head, sizeof(caps));
    std::size_t at = sizeof(_Capabilities);
    for (const List& list : kLists) {
        const auto n = static_cast<std::size_t>(CountOf(head, list));
        std::uint8_t* p = nullptr;
        if (n > 0) {
            p = new std::uint8_t[n * list.entry];
            std::memcpy(p, data + at, n * list.entry);
            at += n * list.entry;
        }
        SetPointer(caps, list, p);
    }
    return true;
}

// Meant for records filled by ReadCapabilitiesCache, whose arrays come from new std::uint8_t[].
// delete[] accepts the null pointers of empty lists, and the clearing makes a second call
// harmless.
void ReleaseCapabilities(_Capabilities& caps) {
    for (const List& list : kLists)
        delete[] PointerOf(caps, list);
    std::memset(&caps, 0, sizeof(caps));
}

}  // namespace corvix::driverui
