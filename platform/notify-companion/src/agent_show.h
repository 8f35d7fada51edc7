// The agent's own minimal popup window, used until the error display program is installed:
// the 7-word error form and the 2-word pass-phrase forms, answered as that program answers.
#pragma once

#include <string>
#include <vector>

int ShowPopup(const std::vector<std::u16string>& words);
