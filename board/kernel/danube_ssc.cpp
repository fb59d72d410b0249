/*
 * Models a serial slave as a register block over two byte queues and a state word. The module's
 * register accesses arrive in read_reg and write_reg, the master's bytes in ssc_clock, and the two
 * meet in the queues. Either side can set error flags, which stay set until a WHBSTATE write
 * clears them. Bytes move only after the block is attached and the slave enabled with SSC_MS
 * clear.
 */
#include "danube_ssc.h"

#include "kernel_host.h"

#include <deque>

namespace {

// Register offsets.
enum : unsigned long {
    REG_CLC = 0x00,
    REG_ID = 0x08,
    REG_CON = 0x10,
    REG_STATE = 0x14,
    REG_WHBSTATE = 0x18,
    REG_TB = 0x20,
    REG_RB = 0x24,
    REG_RXFCON = 0x30,
    REG_TXFCON = 0x34,
    REG_FSTAT = 0x38,
    REG_BR = 0x40,
    REG_SFCON = 0x60,
    REG_GPOCON = 0x70,
    REG_DMA_CONN = 0xEC,
    REG_IRN_EN = 0xF4,
    REG_IRN_CR = 0xF8,
    REG_BLOCK = 0x100,
};

constexpr uint32_t ERROR_FLAGS = SSC_ME | SSC_TE | SSC_RE | SSC_AE | SSC_TUE | SSC_RUE;
constexpr uint32_t RXTX_ENABLE = 0x5;

// WHBSTATE clear bits of the error flags.
struct ClearBit {
    uint32_t bit;
    uint32_t flag;
};
constexpr ClearBit CLEAR_BITS[] = {{0x10, SSC_RUE}, {0x40, SSC_ME}, {0x100, SSC_TE},
                                   {0x200, SSC_RE}, {0x400, SSC_AE}, {0x800, SSC_TUE}};

struct Ssc {
    unsigned tx_depth = 8;
    unsigned rx_depth = 8;
    uint32_t regs[REG_BLOCK / 4] = {};
    uint32_t state = 0;
    std::deque<uint8_t> tx;
    std::deque<uint8_t> rx;
    SscCounts counts{};
};
Ssc ssc;
// Kept outside Ssc, so the reset in ssc_attach leaves the hook in place.
void (*enable_hook)(void*) = nullptr;
void* enable_hook_ctx = nullptr;

void set_errors(uint32_t flags)
{
    ssc.state |= flags;
    kl_raise_irq(SSC_IRQ_ERR);
}

void raise_rxtx()
{
    // Either of the two enable bits is enough; with both clear the event is dropped, not kept for
    // later.
    if (ssc.regs[REG_IRN_EN / 4] & RXTX_ENABLE)
        kl_raise_irq(SSC_IRQ_RXTX);
}

void write_whbstate(uint32_t value)
{
    // The order matters when one write sets several bits: 0x3 on an enabled slave first disables
    // it and empties both FIFOs, then enables it again and calls the hook. 0x2 alone leaves an
    // enabled slave as it is.
    if (value & 0x1) {
        ssc.state &= ~SSC_EN;
        ssc.tx.clear();
        ssc.rx.clear();
    }
    if (value & 0x4)
        ssc.state &= ~SSC_MS;
    if (value & 0x8)
        ssc.state |= SSC_MS;
    for (const ClearBit& c : CLEAR_BITS)
        if (value & c.bit)
            ssc.state &= ~c.flag;
    if ((value & 0x2) && !(ssc.state & SSC_EN)) {
        ssc.state |= SSC_EN;
        raise_rxtx(); // the transmit FIFO is empty
        if (enable_hook)
            enable_hook(enable_hook_ctx);
    }
}

uint32_t read_reg(void*, unsigned long offset)
{
    switch (offset) {
    case REG_ID:
        // Two depths of 8 read as 0x08080000.
        return (ssc.tx_depth & 0x3F) << 24 | (ssc.rx_depth & 0x3F) << 16;
    case REG_STATE:
        return ssc.state | (ssc.regs[REG_CON / 4] & 0x1F0000);
    case REG_RB: {
        if (ssc.rx.empty()) {
            set_errors(SSC_RUE);
            return 0;
        }
        uint8_t byte = ssc.rx.front();
        ssc.rx.pop_front();
        return byte;
    }
    case REG_FSTAT:
        // Three received bytes and five waiting to be sent read as 0x503.
        return uint32_t(ssc.rx.size()) | uint32_t(ssc.tx.size()) << 8;
    case REG_WHBSTATE:
    case REG_TB:
        return 0;
    default:
        return ssc.regs[offset / 4];
    }
}

void write_reg(void*, unsigned long offset, uint32_t value)
{
    switch (offset) {
    case REG_WHBSTATE:
        write_whbstate(value);
        return;
    case REG_TB:
        // A full FIFO drops the new byte and keeps the old ones.
        if (ssc.tx.size() >= ssc.tx_depth)
            set_errors(SSC_TE);
        else
            ssc.tx.push_back(uint8_t(value));
        return;
    case REG_STATE:
    case REG_ID:
    case REG_RB:
    case REG_FSTAT:
        return; // read-only
    default:
        ssc.regs[offset / 4] = value;
        return;
    }
}

} // namespace

void ssc_attach(unsigned tx_depth, unsigned rx_depth)
{
    ssc = Ssc();
    ssc.tx_depth = tx_depth;
    ssc.rx_depth = rx_depth;
    kl_iomem_claim({DANUBE_SSC_BASE, REG_BLOCK, read_reg, write_reg, nullptr});
}

void ssc_detach() { kl_iomem_release(DANUBE_SSC_BASE); }

void ssc_on_enable(void (*hook)(void*), void* ctx)
{
    enable_hook = hook;
    enable_hook_ctx = ctx;
}

bool ssc_enabled() { return (ssc.state & (SSC_EN | SSC_MS)) == SSC_EN; }

void ssc_clock(const uint8_t* mosi, uint8_t* miso, size_t n)
{
    // Errors are gathered so that a burst raises the error line once. With 2 bytes queued, an
    // empty receive FIFO of depth 8 and n = 10, the master gets the 2 bytes and eight 0xFF, the
    // first 8 incoming bytes are kept and 2 are lost: underflows grow by 8, overflows by 2, and
    // errors ends as 0xA00.
    uint32_t errors = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!ssc_enabled()) {
            miso[i] = 0xFF;
            continue;
        }
        if (ssc.tx.empty()) {
            miso[i] = 0xFF;
            errors |= SSC_TUE;
            ++ssc.counts.underflows;
        } else {
            // Written before mosi[i] is read, so the two buffers must not overlap.
            miso[i] = ssc.tx.front();
            ssc.tx.pop_front();
        }
        if (ssc.rx.size() >= ssc.rx_depth) {
            errors |= SSC_RE;
            ++ssc.counts.overflows;
        } else {
            ssc.rx.push_back(mosi[i]);
        }
    }
    if (n > 0 && ssc_enabled())
        raise_rxtx();
    if (errors)
        set_errors(errors);
}

// The mask keeps callers from changing the enable, mode or busy bits.
void ssc_raise_error(uint32_t flags) { set_errors(flags & ERROR_FLAGS); }

uint32_t ssc_state() { return ssc.state; }

SscCounts ssc_counts() { return ssc.counts; }
