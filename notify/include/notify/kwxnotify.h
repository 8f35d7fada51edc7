// The error display program: one window or one job watch per run, chosen by the number of
// words on its command line; its exit code is the answer.
#pragma once

#include "base/wintypes.h"

namespace corvix::notify {

// The command line after the program's own word (quoted, or up to the first blank) and the
// blanks after it.
LPCWSTR SkipProgramWord(LPCWSTR line);

// Runs the form the words select and gives the exit code: the window's answer for the
// pass-phrase and error forms, 2 for the job watch, 1 for any other count.
int RunWords(int count, LPWSTR* words);

}  // namespace corvix::notify
