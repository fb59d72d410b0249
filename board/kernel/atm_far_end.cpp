/*
 * Plays the remote side of an ATM line with a queue of timed events. The driver's calls into
 * line_sent queue confirmations and loopback replies by due time, and the thread in run hands each
 * to the driver once it is due. Settings and queue share one lock, while inject bypasses the queue
 * and delivers directly.
 */
#include "atm_far_end.h"

#include "kernel_host.h"

namespace {

constexpr uint16_t CRC10_POLY = 0x233; // x^10 + x^9 + x^5 + x^4 + x + 1
constexpr size_t HEADER = 4;
// This is byte 50 of the cell: 46 whole payload bytes and its upper 6 bits make the 374 bits
// covered.
constexpr size_t CRC10_LAST = HEADER + 46; // the CRC takes the low 2 bits of this byte and the next
constexpr uint8_t OAM_FM_LOOPBACK = 0x18;

unsigned vci_of(const AtmCell& c) { return unsigned((c[1] & 0x0F) << 12 | c[2] << 4 | c[3] >> 4); }
unsigned pti_of(const AtmCell& c) { return unsigned((c[3] >> 1) & 7); }

bool is_loopback_request(const AtmCell& c)
{
    unsigned vci = vci_of(c);
    unsigned pti = pti_of(c);
    bool oam = vci == 3 || vci == 4 || pti == 4 || pti == 5;
    // A request has a non-zero indication byte; replies carry 0 and are therefore not answered
    // again.
    return oam && c[HEADER] == OAM_FM_LOOPBACK && c[HEADER + 1] != 0;
}

} // namespace

AtmFarEnd::AtmFarEnd(std::function<void(const AtmCell&)> sent) : sent_(std::move(sent)) {}

void AtmFarEnd::fill_crc10(AtmCell& cell)
{
    uint16_t crc = 0;
    for (size_t i = HEADER; i <= CRC10_LAST; ++i)
        for (int bit = 7; bit >= (i == CRC10_LAST ? 2 : 0); --bit) {
            int feedback = ((crc >> 9) & 1) ^ ((cell[i] >> bit) & 1);
            crc = uint16_t((crc << 1) & 0x3FF);
            if (feedback)
                crc ^= CRC10_POLY;
        }
    // The top 2 of the 10 bits share this byte with payload: 0x2A5 puts binary 10 here and 0xA5 in
    // the next byte.
    cell[CRC10_LAST] = uint8_t((cell[CRC10_LAST] & 0xFC) | crc >> 8);
    cell[CRC10_LAST + 1] = uint8_t(crc);
}

void AtmFarEnd::start()
{
    {
        CpuHold hold;
        danube_atm_attach_line(line_sent, this);
    }
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void AtmFarEnd::stop()
{
    // Makes a repeated stop harmless, as the destructor calls it too.
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        events_.clear();
    }
    due_.notify_all();
    // The thread may be waiting for the CPU to deliver an event, so it must be joined before the
    // CPU is taken below.
    thread_.join();
    CpuHold hold;
    danube_atm_attach_line(nullptr, nullptr);
}

AtmFarEnd::Settings AtmFarEnd::settings()
{
    std::lock_guard<std::mutex> guard(lock_);
    return settings_;
}

void AtmFarEnd::set(const Settings& settings)
{
    std::lock_guard<std::mutex> guard(lock_);
    settings_ = settings;
}

void AtmFarEnd::inject(AtmCell cell, unsigned count)
{
    fill_crc10(cell);
    CpuHold hold;
    for (unsigned i = 0; i < count; ++i)
        danube_atm_receive(cell);
}

// The driver's context: a cell leaves for the line. It reaches the far end
// when the driver confirms it (at once when it never does).
void AtmFarEnd::line_sent(void* ctx, const AtmCell& cell)
{
    auto* far = static_cast<AtmFarEnd*>(ctx);
    // Called before the lock is taken, so the callback may itself use settings() or set().
    if (far->sent_)
        far->sent_(cell);
    std::lock_guard<std::mutex> guard(far->lock_);
    const Settings& s = far->settings_;
    if (s.confirms)
        far->schedule(s.confirm_delay_ms, {true, cell});
    if (!s.answers || !is_loopback_request(cell))
        return;
    AtmCell reply = cell;
    reply[HEADER + 1] = 0;
    fill_crc10(reply);
    // The bit is flipped after the CRC is filled in, which would otherwise overwrite it.
    if (s.corrupts)
        reply[CRC10_LAST + 1] ^= 0x01;
    // With delays of 5 and 20 ms the confirmation is due after 5 ms and the reply after 25.
    far->schedule((s.confirms ? s.confirm_delay_ms : 0) + s.answer_delay_ms, {false, reply});
}

// The caller must hold lock_, which guards the queue.
void AtmFarEnd::schedule(uint32_t delay_ms, const Event& event)
{
    events_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), event);
    due_.notify_all();
}

// The far end's lock is never held while the CPU is taken: the driver
// calls in with the CPU held and takes the lock.
void AtmFarEnd::run()
{
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        if (events_.empty()) {
            due_.wait(guard);
            continue;
        }
        auto first = events_.begin();
        if (first->first > std::chrono::steady_clock::now()) {
            // A new, earlier event or a stop can end this wait early, so the loop looks at the
            // queue afresh.
            due_.wait_until(guard, first->first);
            continue;
        }
        Event event = first->second;
        events_.erase(first);
        guard.unlock();
        {
            CpuHold hold;
            if (event.confirm)
                danube_atm_confirm();
            else
                danube_atm_receive(event.cell);
        }
        guard.lock();
    }
}
