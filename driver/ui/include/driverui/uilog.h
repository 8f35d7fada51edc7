// The driver UI's log KWXUI.log, written only when DebugLevel is 1.
#pragma once

namespace corvix::driverui {

// Appends one line "MM/DD/YYYY:hh:mm:ss <text>"; the file is opened and closed for each line
// and created readable by its owner only. Dropped when the folder or file cannot be opened.
void UiLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace corvix::driverui
