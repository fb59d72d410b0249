/*
 * Exchanges queued bytes with the slave one burst at a time. step() fills a burst from the
 * transmit queue, clocks it, lets the kernel layer deliver interrupts, and then passes the
 * returned bytes to take_miso, which puts complete frames in received. The pin and enable
 * callbacks tell the owner that clocking may be worthwhile again; the constructor hooks them up
 * and the destructor unhooks them, both with the CPU held. request_ and idle_run_ carry the reason
 * to clock from one step to the next.
 */
#include "ssc_master.h"

#include "danube_board.h"
#include "danube_ssc.h"
#include "kernel_host.h"

#include <algorithm>

namespace {

constexpr int REQ_PORT = 0;
constexpr int REQ_PIN = 9;

} // namespace

// idle_run_ starts at its limit, 32 for a burst of 8, so an untouched master has no reason to
// clock.
SpiMaster::SpiMaster(size_t burst) : burst_(burst), idle_run_(4 * burst)
{
    CpuHold cpu_hold;
    board_on_pin_change(pin_changed, this);
    ssc_on_enable(slave_enabled, this);
}

SpiMaster::~SpiMaster()
{
    CpuHold cpu_hold;
    board_on_pin_change(nullptr, nullptr);
    ssc_on_enable(nullptr, nullptr);
}

void SpiMaster::on_request(void (*notify)(void*), void* ctx)
{
    CpuHold cpu_hold;
    notify_ = notify;
    notify_ctx_ = ctx;
}

void SpiMaster::pin_changed(void* ctx, int port, int pin, bool level)
{
    auto* self = static_cast<SpiMaster*>(ctx);
    // The request is active low. Changes during a burst are ignored, since the slave is already
    // being clocked.
    if (port != REQ_PORT || pin != REQ_PIN || level || self->in_burst_)
        return;
    self->request_ = true;
    if (self->notify_)
        self->notify_(self->notify_ctx_);
}

void SpiMaster::slave_enabled(void* ctx)
{
    auto* self = static_cast<SpiMaster*>(ctx);
    if (self->notify_)
        self->notify_(self->notify_ctx_);
}

// The sequence number is 8 bits wide and goes from 255 back to 0.
void SpiMaster::send(const WireBytes& payload) { tx_.push_back(controller_wire_frame(payload, tx_seq_++)); }

void SpiMaster::send_raw(const WireBytes& bytes) { tx_.push_back(bytes); }

bool SpiMaster::wants_clock() const
{
    // Comes before the hold test: a frame half sent or half received is finished even when the
    // owner has not taken the earlier ones.
    if (!tx_.empty() || !rx_.empty())
        return true;
    if (received.size() >= hold)
        return false;
    return request_ || idle_run_ < 4 * burst_;
}

bool SpiMaster::step()
{
    CpuHold cpu_hold;
    if (!ssc_enabled()) {
        tx_off_ = 0; // a frame cut off by the slave's shutdown goes again whole
        return false;
    }
    if (!wants_clock())
        return false;
    WireBytes mosi(burst_, 0xFF), miso(burst_);
    // A burst may end one frame and begin the next; places left over keep the idle byte 0xFF.
    for (size_t i = 0; i < burst_ && !tx_.empty(); ++i) {
        mosi[i] = tx_.front()[tx_off_++];
        if (tx_off_ == tx_.front().size()) {
            tx_.pop_front();
            tx_off_ = 0;
        }
    }
    // A request asks for a whole idle tail: the frame the slave primed comes
    // out of its FIFO behind the idle bytes already there.
    if (request_.exchange(false))
        idle_run_ = 0;
    in_burst_ = true;
    ssc_clock(mosi.data(), miso.data(), burst_);
    // Still inside the burst, so request line changes made by the interrupt handlers do not count
    // as new requests.
    kl_deliver();
    in_burst_ = false;
    for (uint8_t byte : miso)
        take_miso(byte);
    return true;
}

// Looks for an AA between frames, then collects until the length is reached. The FF before the AA
// is counted as idle.
void SpiMaster::take_miso(uint8_t byte)
{
    if (rx_.empty()) {
        if (byte == 0xAA) {
            rx_.push_back(byte);
            idle_run_ = 0;
        } else if (byte == 0xFF) {
            ++idle_run_;
        } else {
            ++stray_bytes;
            idle_run_ = 0;
        }
        return;
    }
    rx_.push_back(byte);
    if (rx_.size() < WIRE_SLAVE_HEAD)
        return;
    // len covers the control count, the payload and the control bytes: 5 payload bytes with 2
    // control bytes give len 8 and a frame of len + 3 = 11 bytes from the AA on.
    size_t len = size_t(rx_[1]) | size_t(rx_[2]) << 8;
    uint8_t ctl = rx_[3];
    // A len not above ctl would make payload_len wrap round. The collected head is dropped and
    // counted as one stray.
    if (len <= ctl || ctl > 2) {
        ++stray_bytes;
        rx_.clear();
        return;
    }
    if (rx_.size() < len + 3)
        return;
    size_t payload_len = len - ctl - 1;
    WireBytes payload(rx_.begin() + WIRE_SLAVE_HEAD, rx_.begin() + WIRE_SLAVE_HEAD + long(payload_len));
    // A wrong checksum is counted, but the frame is still handed on.
    if (ctl == 2 && wire_checksum(payload.data(), payload.size()) != rx_[WIRE_SLAVE_HEAD + payload_len + 1])
        ++checksum_errors;
    received.push_back(std::move(payload));
    rx_.clear();
}
