// The DEVMODE behind the shipped defaults file CorvixDDM.xml.
#pragma once

#include "printer/devmode.h"

namespace corvix::settings {

// A standard card, a YMCKO ribbon on the front, ISO tracks.
_tagCorvixDevMode DefaultSettingsDevMode();

}  // namespace corvix::settings
