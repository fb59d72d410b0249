// The simulated Danube ATM driver from the outside: what the device host's
// far end and the tests do to it. All calls with the CPU held.
#pragma once

#include "danube_atm.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

using AtmCell = std::array<uint8_t, 52>;

// Hands a cell from the line to the OAM hook (nothing without a hook).
void danube_atm_receive(const AtmCell& cell);
// The driver finished sending the cell in flight: the hook hears of it.
void danube_atm_confirm();
// The line behind the driver: while one is attached, every cell the driver
// accepts goes to it (CPU held) instead of the list below.
using AtmLine = void (*)(void* ctx, const AtmCell& cell);
void danube_atm_attach_line(AtmLine line, void* ctx);
// Cells given to danube_ppe_send_oam, oldest first; taken out.
std::vector<AtmCell> danube_atm_take_sent();
// Cells sent and not yet confirmed.
size_t danube_atm_unconfirmed();
// The driver refuses every cell while set.
void danube_atm_set_refusing(bool refusing);
// The driver's statistics hold these bytes at these offsets until the next
// reset; word 44 (its own unmapped figure) is rewritten at every read.
void danube_atm_set_stati(size_t offset, const std::vector<uint8_t>& bytes);
void danube_atm_set_vcc(bool open);
bool danube_atm_hooked();
// Back to a fresh driver: no hook, nothing sent, no statistics, one VCC.
void danube_atm_reset();
