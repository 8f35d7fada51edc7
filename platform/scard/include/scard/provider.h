// What carries the reader calls: pcsc-lite in a real process, a scripted fake reader in tests.
// Fixed-width types only, so that the pcsc-lite side never meets the Windows declarations.
// Results are the Windows SCARD_* values; reader names are in their Windows forms (UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvix::scard {

class Provider {
public:
    virtual ~Provider() = default;
    virtual std::int32_t Establish(std::uint32_t scope, std::uintptr_t* context) = 0;
    // Releasing a context ends the cards connected through it, leaving them.
    virtual std::int32_t Release(std::uintptr_t context) = 0;
    virtual std::int32_t IsValid(std::uintptr_t context) = 0;
    virtual std::int32_t ListReaders(std::uintptr_t context, std::vector<std::string>* names) = 0;
    virtual std::int32_t Connect(std::uintptr_t context, const std::string& reader,
                                 std::uint32_t share, std::uint32_t protocols, std::uintptr_t* card,
                                 std::uint32_t* active) = 0;
    virtual std::int32_t Disconnect(std::uintptr_t card, std::uint32_t disposition) = 0;
    // The whole response, at most `capacity` bytes (SCARD_E_INSUFFICIENT_BUFFER beyond).
    virtual std::int32_t Transmit(std::uintptr_t card, std::uint32_t protocol,
                                  const std::uint8_t* send, std::size_t length,
                                  std::size_t capacity, std::vector<std::uint8_t>* response) = 0;
    // `function` is the reader's own function number n of the Windows SCARD_CTL_CODE(n).
    virtual std::int32_t Control(std::uintptr_t card, std::uint32_t function,
                                 const std::uint8_t* in, std::size_t length, std::size_t capacity,
                                 std::vector<std::uint8_t>* out) = 0;
    virtual std::int32_t GetAttrib(std::uintptr_t card, std::uint32_t attribute,
                                   std::vector<std::uint8_t>* value) = 0;
};

// Puts `provider` in place for the whole process (null restores pcsc-lite) and returns the one
// it replaces. The caller keeps ownership and removes it before destroying it.
Provider* SetProvider(Provider* provider);

}  // namespace corvix::scard
