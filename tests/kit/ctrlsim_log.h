// The lines that the controller simulator's log shows for a frame each way,
// written by the simulator's own formatter (PC build only).
#pragma once

#include "board_kit.h"

#include <string>

namespace kit {

std::string from_linux(uint16_t type, const Bytes& ctrl, const Bytes& body);
std::string to_linux(uint16_t type, const Bytes& ctrl, const Bytes& body);

} // namespace kit
