// Two modules in one program (the device host) keep their own trace mask
// and driver-major registry, as two loaded modules do.
#include "kernel_host.h"

extern "C" {
#include "driver_major.h"
#include "kernel_trace.h"

// Declared by hand because driver_major.h and kernel_trace.h turn the plain names into cellgate's
// own prefixed symbols, so the other module's copies can only be reached by their full names.
extern int busrelay_qvdebug_level;
void busrelay_register_driver_major(const char* name, int major);
int busrelay_unregister_driver_major(const char* name);
}

#include <gtest/gtest.h>

namespace {

TEST(DriverModule, EachModuleHasItsOwnMaskAndRegistry)
{
    CpuHold cpu;
    // Both masks are globals of the whole test program, so they are put back at the end.
    const int cellgate_saved = qvdebug_level;
    const int busrelay_saved = busrelay_qvdebug_level;
    qvdebug_level = 0x10;
    busrelay_qvdebug_level = 0x3;
    EXPECT_EQ(GET_DEBUG_LEVEL(), 0x10);
    EXPECT_EQ(busrelay_qvdebug_level, 0x3);

    // Drops earlier output, so the empty log below proves that neither registration was refused.
    // With a shared slot, "oam_atm" would have met "spi" already registered.
    kl_log_take();
    busrelay_register_driver_major("spi", 254);
    register_driver_major("oam_atm", 253);
    EXPECT_EQ(kl_log_take(), "");
    std::string text;
    ASSERT_TRUE(kl_proc_read("driver/spi", &text));
    EXPECT_EQ(text, "254");
    ASSERT_TRUE(kl_proc_read("driver/oam_atm", &text));
    EXPECT_EQ(text, "253");
    EXPECT_EQ(unregister_driver_major("oam_atm"), 253);
    EXPECT_EQ(busrelay_unregister_driver_major("spi"), 254);

    qvdebug_level = cellgate_saved;
    busrelay_qvdebug_level = busrelay_saved;
}

} // namespace
