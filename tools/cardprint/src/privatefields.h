// The driver's private DEVMODE settings by name, for --set and reset lines, and the queue
// set-up that the driver asks for before its first card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cardprint {

// Sets a private field of a full driver DEVMODE (its public part first); false with `error`
// when the DEVMODE is short, the name unknown or the value out of the field's range.
bool SetPrivateField(std::vector<std::uint8_t>& devmode, const std::string& name,
                     const std::string& value, std::string& error);
// Whether `name` is a private field's name (any case).
bool IsPrivateField(const std::string& name);
// "Init" 1 under "CORVIX_SETTING" and the queue's DEVMODE for a YMCKO two-sided card; false
// with `error` (the caller must administer the queue).
bool SetUpQueue(const std::u16string& queue, std::string& error);

}  // namespace cardprint
