// The Danube synchronous serial controller (SSC) as the board's SPI slave,
// simulated: its registers at DANUBE_SSC_BASE, transmit and receive FIFOs
// with their depths and error flags, and interrupt lines 110 (rx/tx) and
// 112 (errors). The master's side clocks bytes through it (ssc_clock);
// every call here is made with the CPU held.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned long DANUBE_SSC_BASE = 0xBE100800;
constexpr unsigned SSC_IRQ_RXTX = 110;
constexpr unsigned SSC_IRQ_ERR = 112;

// STATE flags.
constexpr uint32_t SSC_EN = 0x1, SSC_MS = 0x2, SSC_ME = 0x80, SSC_TE = 0x100, SSC_RE = 0x200, SSC_AE = 0x400,
                   SSC_TUE = 0x800, SSC_RUE = 0x1000, SSC_BSY = 0x2000;

struct SscCounts {
    unsigned underflows; // bytes clocked out of an empty transmit FIFO
    unsigned overflows;  // bytes lost to a full receive FIFO
};

// Claims the register block; depths are those the identification register
// reports.
void ssc_attach(unsigned tx_depth = 8, unsigned rx_depth = 8);
void ssc_detach();

// Enabled and in slave mode: clocked bytes reach the FIFOs.
bool ssc_enabled();
// Told (CPU held) each time the slave is enabled.
void ssc_on_enable(void (*hook)(void* ctx), void* ctx);
// Clocks n bytes: mosi[i] goes in, miso[i] comes out (0xFF while the slave
// is off or its transmit FIFO is empty). Raises the rx/tx line afterwards,
// and the error line for any error flag set.
void ssc_clock(const uint8_t* mosi, uint8_t* miso, size_t n);
// Sets error flags as the hardware would (abort, mode error) and raises 112.
void ssc_raise_error(uint32_t flags);
uint32_t ssc_state();
SscCounts ssc_counts();
