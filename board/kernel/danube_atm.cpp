/*
 * Simulates an ATM driver in one process-wide record: accepted cells go to an attached line or
 * pile up in a list, while received cells and send confirmations reach the module through one
 * hook. Both sides share that record without a lock, so callers must hold the CPU. A reset drops
 * the hook and the line too, so both must then be set again.
 */
#include "danube_atm_host.h"

#include <cstring>

namespace {

struct DanubeAtm {
    ifx_oam_rcv_fn hook = nullptr;
    std::vector<AtmCell> sent;
    size_t unconfirmed = 0;
    bool refusing = false;
    std::map<size_t, std::vector<uint8_t>> stati;
    bool vcc = true;
    AtmLine line = nullptr;
    void* line_ctx = nullptr;
};

DanubeAtm& atm()
{
    static DanubeAtm a;
    return a;
}

constexpr size_t STATI_LEN = 124;

} // namespace

extern "C" void ifx_set_oam_rcv_function(ifx_oam_rcv_fn fn) { atm().hook = fn; }

extern "C" int danube_ppe_send_oam(const u8* cell)
{
    if (atm().refusing)
        return -EBUSY;
    AtmCell c;
    std::memcpy(c.data(), cell, c.size());
    // Counted before the line runs, so a confirmation made from inside the line callback finds
    // this cell to take off.
    atm().unconfirmed++;
    if (atm().line)
        atm().line(atm().line_ctx, c);
    else
        atm().sent.push_back(c);
    return 0;
}

extern "C" void danube_ppe_read_stati(u8* block)
{
    // The driver's own unmapped figure: it counts none, and says so.
    std::memset(block + 44, 0, 4);
    // Entries go in by rising offset, so where two overlap the later one wins. One that would pass
    // byte 124 is left out whole: 4 bytes at 120 fit, 5 do not.
    for (const auto& [offset, bytes] : atm().stati)
        if (offset + bytes.size() <= STATI_LEN)
            std::memcpy(block + offset, bytes.data(), bytes.size());
}

extern "C" void danube_ppe_reset_stati(void) { atm().stati.clear(); }

extern "C" int kl_atm_vcc_bucket_count(int bucket) { return atm().vcc && bucket == 7 ? 1 : 0; }

void danube_atm_receive(const AtmCell& cell)
{
    if (!atm().hook)
        return;
    // The hook takes a writable pointer, so it gets a copy, which lives only for this call.
    AtmCell copy = cell;
    atm().hook(copy.data());
}

void danube_atm_confirm()
{
    if (atm().unconfirmed > 0)
        atm().unconfirmed--;
    if (atm().hook)
        atm().hook(nullptr);
}

void danube_atm_attach_line(AtmLine line, void* ctx)
{
    atm().line = line;
    atm().line_ctx = ctx;
}

std::vector<AtmCell> danube_atm_take_sent()
{
    std::vector<AtmCell> out;
    out.swap(atm().sent);
    return out;
}

size_t danube_atm_unconfirmed() { return atm().unconfirmed; }
void danube_atm_set_refusing(bool refusing) { atm().refusing = refusing; }
void danube_atm_set_stati(size_t offset, const std::vector<uint8_t>& bytes) { atm().stati[offset] = bytes; }
void danube_atm_set_vcc(bool open) { atm().vcc = open; }
bool danube_atm_hooked() { return atm().hook != nullptr; }
void danube_atm_reset() { atm() = DanubeAtm{}; }
