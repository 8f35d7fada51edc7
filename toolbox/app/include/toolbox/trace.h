// The trace log "Toolbox.log" in the all-users profile folder: 8-bit texts appended one after
// the other, without terminators. Writes from several threads never mix.
#pragma once

#include <filesystem>
#include <string>

namespace toolbox {

std::filesystem::path TraceLogPath();
// Appends the text's bytes; any failure is silent.
void SaveErrorMsg(const char* text);
void SaveErrorMsg(const std::string& text);
// A UTF-16 text (a user or record name) in the ANSI code page.
void SaveErrorMsg(const std::u16string& text);

}  // namespace toolbox
