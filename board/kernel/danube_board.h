// The simulated Danube board support behind danube_bsp.h: pin states, the
// power-management unit and a log of every call, for the device models and
// the tests.
#pragma once

#include "danube_bsp.h"

#include <string>

struct PinState {
    int owner = 0; // 0: not reserved
    bool out = false;
    bool open_drain = false;
    bool altsel0 = false;
    bool altsel1 = false;
    bool level = true; // output latch; reads high while not driven low
};

PinState board_pin(int port, int pin);
bool board_power(int module);
// Calls made so far, one line each ("reserve P1.0 2", "pmu 8 on"), taken.
std::string board_log_take();
// Told (CPU held) whenever a driven output pin changes level.
void board_on_pin_change(void (*hook)(void* ctx, int port, int pin, bool level), void* ctx);
