// The toolbox program: one per machine, for one printer queue at a time.
#pragma once

#include <string>

namespace toolbox {

inline constexpr char16_t kInstanceEvent[] = u"Global\\KWXQToolbox Event";

// Binds the bridge table from the install folder unless a table is already set (tests), then
// runs the single-instance rule and the main window for `argument`. Always 0.
int RunToolbox(const std::u16string& argument);

}  // namespace toolbox
