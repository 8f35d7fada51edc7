// How the printer's facts become a queue's or a sheet's DEVMODE defaults: resolution, sides,
// encoders, error control, the ribbon's media type and the panels it prints.
#pragma once

#include <cstdint>

#include "printer/devmode.h"
#include "qvj/caps.h"
#include "qvj/configuration.h"

namespace corvix::driverui {

// The DEVMODE media type of a ribbon kind (0..22); 259 for any other kind.
DWORD MediaTypeOfRibbon(std::int32_t ribbonKind);
inline bool IsRibbonKindValid(std::int32_t kind) {
    return kind >= 0 && kind <= 22;
}

// The panels of the first and the other side for a media type; PrintSide 3 prints both sides.
void SetPanelDefaults(std::uint32_t& first, std::uint32_t& other, BYTE printSide, DWORD mediaType);

int ApplyCapabilitiesToDevMode(const Corvix::_Capabilities& caps, _tagCorvixDevMode& dm);
int ApplyConfigurationToDevMode(const Corvix::_QVConfiguration& config, _tagCorvixDevMode& dm);
// The laminating destination a configuration's laminates ask for; false leaves it alone.
bool DestinationOfLaminates(const Corvix::_QVConfiguration& config, BYTE& destination);

}  // namespace corvix::driverui
