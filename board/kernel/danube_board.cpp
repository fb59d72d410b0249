/*
 * Keeps the state of two ports of 16 pins and of 32 power modules in plain arrays, and logs a text
 * line for each pin or power call, refused ones included. An owner with a nonzero id reserves a
 * pin before it configures, drives or frees it. Level changes on output pins go to a single hook.
 * The mutex guards just the log text; pins, power and hook are accessed without it.
 */
#include "danube_board.h"


#include <cstdio>
#include <mutex>
#include <utility>

namespace {

constexpr int PORTS = 2;
constexpr int PINS = 16;
constexpr int PMU_MODULES = 32;

PinState pins[PORTS][PINS];
bool power[PMU_MODULES];
std::mutex log_lock;
std::string log_text;
void (*pin_hook)(void*, int, int, bool) = nullptr;
void* pin_hook_ctx = nullptr;

void note(const char* call, int port, int pin, int owner)
{
    // Holds the longest line made here: a 13-character call name and three ints of up to 11
    // characters come to 51 with separators and newline.
    char line[64];
    snprintf(line, sizeof line, "%s P%d.%d %d\n", call, port, pin, owner);
    std::lock_guard<std::mutex> guard(log_lock);
    log_text += line;
}

// The pin of a call, or null when the call is refused: unknown pin, or
// reserved by another owner (reserving takes a free one).
PinState* pin_of(const char* call, int port, int pin, int owner)
{
    note(call, port, pin, owner);
    if (port < 0 || port >= PORTS || pin < 0 || pin >= PINS)
        return nullptr;
    PinState* p = &pins[port][pin];
    return p->owner == owner ? p : nullptr;
}

void drive(int port, int pin, PinState* p, bool level)
{
    bool was = p->level;
    // Stored before the hook runs, so a hook that reads the pin back sees the new level. On a
    // newly reserved pin set to output, the first clear_output goes from true to false and calls
    // the hook; a second finds no change and stays quiet. On an input only the latch moves, and a
    // later switch to output does not call the hook.
    p->level = level;
    if (was != level && p->out && pin_hook)
        pin_hook(pin_hook_ctx, port, pin, level);
}

} // namespace

// Indexes without a check: port must be 0 or 1 and pin 0 to 15.
PinState board_pin(int port, int pin) { return pins[port][pin]; }
bool board_power(int module) { return module >= 0 && module < PMU_MODULES && power[module]; }

std::string board_log_take()
{
    std::lock_guard<std::mutex> guard(log_lock);
    return std::exchange(log_text, std::string());
}

void board_on_pin_change(void (*hook)(void*, int, int, bool), void* ctx)
{
    pin_hook = hook;
    pin_hook_ctx = ctx;
}

extern "C" {

int bsp_port_reserve_pin(int port, int pin, int owner)
{
    note("reserve", port, pin, owner);
    if (port < 0 || port >= PORTS || pin < 0 || pin >= PINS || pins[port][pin].owner != 0 || owner == 0)
        return -1;
    // The reset also clears the owner, so the new owner is written after it.
    pins[port][pin] = PinState();
    pins[port][pin].owner = owner;
    return 0;
}

int bsp_port_free_pin(int port, int pin, int owner)
{
    // Freeing puts the latch back to high without calling the hook, even if the pin was driven
    // low.
    PinState* p = pin_of("free", port, pin, owner);
    if (p == nullptr)
        return -1;
    *p = PinState();
    return 0;
}

#define PIN_CALL(fn, call, action)                                                                                     \
    int fn(int port, int pin, int owner)                                                                               \
    {                                                                                                                  \
        PinState* p = pin_of(call, port, pin, owner);                                                                  \
        if (p == nullptr)                                                                                              \
            return -1;                                                                                                 \
        action;                                                                                                        \
        return 0;                                                                                                      \
    }

PIN_CALL(bsp_port_set_open_drain, "open_drain", p->open_drain = true)
PIN_CALL(bsp_port_set_dir_out, "dir_out", p->out = true)
PIN_CALL(bsp_port_set_dir_in, "dir_in", p->out = false)
PIN_CALL(bsp_port_set_altsel0, "set_altsel0", p->altsel0 = true)
PIN_CALL(bsp_port_clear_altsel0, "clear_altsel0", p->altsel0 = false)
PIN_CALL(bsp_port_clear_altsel1, "clear_altsel1", p->altsel1 = false)
PIN_CALL(bsp_port_set_output, "set_output", drive(port, pin, p, true))
PIN_CALL(bsp_port_clear_output, "clear_output", drive(port, pin, p, false))

void pmu_set(int module, int on)
{
    char line[32];
    snprintf(line, sizeof line, "pmu %d %s\n", module, on ? "on" : "off");
    {
        std::lock_guard<std::mutex> guard(log_lock);
        log_text += line;
    }
    // An unknown module number is logged but changes nothing.
    if (module >= 0 && module < PMU_MODULES)
        power[module] = on != 0;
}

} // extern "C"
