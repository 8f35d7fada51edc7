// pcsc-lite names its readers "<name> [<interface>] (<serial>) NN MM"; the system knows them
// in their Windows forms ("ACS ACR38U-CCID 0"). One table turns the former into the latter.
#pragma once

#include <string>
#include <vector>

namespace corvix::scard {

// The Windows forms of a pcsc-lite reader list, in the same order. Readers that end up with
// the same name are told apart by their index (" 0", " 1", ...).
std::vector<std::string> WindowsReaderNames(const std::vector<std::string>& pcscNames);

}  // namespace corvix::scard
