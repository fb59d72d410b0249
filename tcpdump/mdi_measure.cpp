// The measurement of the chosen stream: its packets are recorded into
// one-second intervals by their capture time stamps; each closed interval
// is evaluated (lost packets, media bytes, the delay factor's virtual
// buffer, IP byte rate) and reported to test_ctrl.
#include "mdi_analysis.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>

namespace {

// Runs on two interval buffers for each stream: mdi_collect_packet records into the current one
// while mdi_evaluate_interval works on the other. The first packet past an interval's end makes
// close_interval flip the buffers of all streams together, number the closed interval and wake the
// calculation thread if one runs. Evaluation computes the figures in place and sends them through
// mdi_fill_result_body and send_result. The flip and the hand-over happen under the calc mutex, so
// the two sides do not meet in one buffer.
constexpr uint64_t INTERVAL_US = 1000000;
constexpr int32_t RESTART_AFTER_US = 500000;
// An interval needs at least 11 packets both to close and to be evaluated.
constexpr uint32_t CLOSE_AFTER_PACKETS = 10;
constexpr uint32_t TS_PAYLOAD = 184;
constexpr uint32_t LOST_PACKET_MEDIA = 1316;
constexpr uint32_t REPORT_AFTER_INTERVALS = 2;

// The calculation thread evaluates the buffer that is not current while it
// holds the mutex: the packet path takes it before it touches that buffer.
void lock_calc(tMdiAnalysis& a)
{
    // The running flag must not change between lock_calc and unlock_calc, or the mutex is left
    // locked or unlocked without a lock.
    if (a.calc.running)
        pthread_mutex_lock(&a.calc.mutex);
}

void unlock_calc(tMdiAnalysis& a)
{
    if (a.calc.running)
        pthread_mutex_unlock(&a.calc.mutex);
}

// Leaves the records alone: packets = 0 already makes them void, and clearing them would touch
// every page of a large table. The previous and last packets also stay, for the caller to set.
void empty_interval(tMdiInterval& interval)
{
    interval.duration = 0;
    interval.lost = 0;
    interval.cc_errors = 0;
    interval.packets = 0;
    interval.wire_bytes = 0;
    interval.media_bytes = 0;
    interval.delay_factor = 0;
    interval.number = 0;
}

void restart_measurement(tMdiAnalysis& a, uint64_t t)
{
    a.interval_start = t;
    a.interval_end = t + INTERVAL_US;
    lock_calc(a);
    for (uint8_t i = 0; i < a.nof_streams; ++i) {
        tMdiStream& s = a.streams[i];
        s.current = 0;
        empty_interval(s.buffers[0]);
        // Both buffers forget their neighbouring packets, so that the loss count does not reach
        // across the gap. interval_counter is kept.
        for (tMdiInterval& interval : s.buffers) {
            interval.previous = tMdiPacket{};
            interval.last = tMdiPacket{};
        }
    }
    unlock_calc(a);
}

tMdiPacket packet_record(const tMdiAnalysis& a, const tMdiStream& stream, uint64_t t)
{
    const uint8_t* bytes = a.walk.frame.bytes;
    tMdiPacket p{};
    p.arrival = t;
    p.ip_id = get_be16(bytes + a.walk.ip_at + 4);
    p.udp_length = get_be16(bytes + a.walk.udp_at + 4);
    p.wire_length = a.walk.frame.len;
    // Without RTP, rtp_seq and rtp_ts stay 0; count_lost relies on that zero.
    if (stream.rtp && (a.walk.flags & MDI_RTP)) {
        p.rtp_seq = get_be16(bytes + a.walk.rtp_at + 2);
        p.rtp_ts = get_be32(bytes + a.walk.rtp_at + 4);
    }
    return p;
}

// The other streams' buffers switch with the chosen one's.
void switch_other_streams(tMdiAnalysis& a, const tMdiStream& chosen, uint32_t duration)
{
    for (uint8_t i = 0; i < a.nof_streams; ++i) {
        tMdiStream& s = a.streams[i];
        if (&s == &chosen)
            continue;
        s.buffers[s.current].duration = duration;
        s.current ^= 1;
        empty_interval(s.buffers[s.current]);
    }
}

void close_interval(tMdiAnalysis& a, tMdiStream& stream, tMdiPacket& p, int32_t d, uint64_t t)
{
    lock_calc(a);
    // While wake is still set, the previous closed interval has not been taken. Flipping now would
    // empty the buffer it is in.
    while (a.calc.running && a.calc.wake)
        pthread_cond_wait(&a.calc.taken, &a.calc.mutex);
    tMdiInterval& closed = stream.buffers[stream.current];
    closed.rtp = stream.rtp;
    closed.mpeg_ts = stream.mpeg_ts;
    closed.pid_count = stream.pid_count;
    memcpy(closed.pids, stream.pids, sizeof closed.pids);
    // The end was set one second after the packet that opened the interval, so this is the time
    // from that packet to this one: closing 10 ms late gives d = 10000 and a duration of 1010000.
    uint32_t duration = uint32_t(int64_t(d) + int64_t(INTERVAL_US));
    closed.duration = duration;
    stream.current ^= 1;
    tMdiInterval& next = stream.buffers[stream.current];
    empty_interval(next);
    // The next interval starts at the old end, not at this packet, so the closing packet becomes
    // its first record with offset d.
    p.offset = uint32_t(d);
    next.records[0] = p;
    // The last packet seen, even if a full buffer did not record it, so that unrecorded packets do
    // not count as lost in the next interval.
    next.previous = closed.last;
    next.last = p;
    next.packets = 1;
    switch_other_streams(a, stream, duration);
    a.interval_counter += 1;
    closed.number = a.interval_counter;
    a.interval_start = a.interval_end;
    a.interval_end = t + INTERVAL_US;
    if (a.calc.running) {
        a.calc.wake = true;
        pthread_cond_signal(&a.calc.cond);
    }
    unlock_calc(a);
}

uint16_t sequence_value(const tMdiPacket& p, bool by_rtp)
{
    return by_rtp ? p.rtp_seq : p.ip_id;
}

// Needs at least one record. With a previous RTP packet the distance from it is the expected
// count; otherwise counting starts at the first record, hence the + 1. The 16-bit difference
// survives a wrap: 65530 to 15 is 21, so 22 are expected, and 20 recorded means 2 lost.
uint32_t count_lost(const tMdiInterval& interval, bool by_rtp)
{
    const tMdiPacket& last = interval.records[interval.packets - 1];
    uint32_t expected;
    if (interval.previous.rtp_ts != 0)
        expected = uint16_t(sequence_value(last, by_rtp) - sequence_value(interval.previous, by_rtp));
    else
        expected = uint32_t(uint16_t(sequence_value(last, by_rtp) - sequence_value(interval.records[0], by_rtp))) + 1;
    return expected > interval.packets ? expected - interval.packets : 0;
}

uint32_t record_size(const tMdiInterval& interval, const tMdiPacket& p)
{
    return interval.mpeg_ts ? p.ts_payload : p.udp_length;
}

// The delay factor term: the span of a virtual buffer that the packets fill
// and the interval's media rate drains.
uint32_t virtual_buffer_span(const tMdiInterval& interval, uint32_t media_total)
{
    // Levels are in bytes times microseconds, which keeps the drain rate free of fractions. Twenty
    // packets of 1288 bytes, 50 ms apart, drain exactly what each one adds: the level swings
    // between 0 and 1288000000, and the result is 1288000, in thousandths of a byte.
    int64_t level = 0;
    int64_t minimum = 0;
    int64_t maximum = 0;
    for (uint32_t j = 0; j < interval.packets; ++j) {
        const tMdiPacket& p = interval.records[j];
        int64_t size = int64_t(record_size(interval, p)) * int64_t(INTERVAL_US);
        // The level just before the packet arrives is the low point, the one just after it the
        // high point.
        int64_t before = level - int64_t(media_total) * int64_t(p.offset);
        int64_t after = before + size;
        level += size;
        if (before < minimum)
            minimum = before;
        if (after > maximum)
            maximum = after;
    }
    return uint32_t((maximum - minimum) / 1000);
}

void put_pid_list(uint8_t* body, const tMdiInterval& interval)
{
    // An empty list is sent as one placeholder entry, not as a count of 0.
    if (interval.pid_count == 0) {
        body[39] = 1;
        body[40] = 0xfb;
        body[41] = 0xff;
        memcpy(body + 72, "----", 4);
        return;
    }
    body[39] = interval.pid_count;
    for (uint8_t i = 0; i < interval.pid_count; ++i) {
        // Low byte first, unlike the big-endian fields: PID 0x100 becomes 00 01. The space up to
        // the type codes at 72 holds 16 entries.
        body[40 + 2 * i] = uint8_t(interval.pids[i].pid);
        body[41 + 2 * i] = uint8_t(interval.pids[i].pid >> 8);
        memcpy(body + 72 + 4 * i, interval.pids[i].type_code, 4);
    }
}

void put_stream_id(uint8_t* body, const tMdiStream& stream)
{
    for (int i = 0; i < 4; ++i)
        body[2 + i] = stream.address[3 - i];
    put_be16(body + 6, stream.port);
}

void send_result(const uint8_t* body, uint8_t line_mode_id, uint8_t test_id)
{
    tMsg* msg = create_msg(MSG_MDI_RESULT, MSG_MDI_RESULT_LEN);
    memcpy(msg_body(msg), body, MSG_MDI_RESULT_LEN);
    set_msg_tctrl(msg, 2, line_mode_id, test_id);
    snd_msg_np(TEST_CTRL, &msg, 1);
}

} // namespace

void mdi_collect_packet(tMdiAnalysis& a, tMdiStream& stream)
{
    uint64_t t = a.walk.arrival;
    if (a.restart)
        restart_measurement(a, t);
    // The signed 32-bit difference is negative before the interval's end; it holds for distances
    // below 2^31 microseconds, about 35 minutes.
    int32_t d = int32_t(uint32_t(t) - uint32_t(a.interval_end));
    a.last_difference = d;
    if (d > RESTART_AFTER_US) {
        // This packet is dropped; the next one starts the clock.
        a.restart = true;
        return;
    }
    tMdiPacket p = packet_record(a, stream, t);
    tMdiInterval& current = stream.buffers[stream.current];
    if (stream.mpeg_ts) {
        mdi_find_ts_packets(a, p);
        // A packet that closes the interval is still checked against the closing interval's
        // counter, although its record goes into the next.
        mdi_monitor_pids(a, stream, &current.cc_errors);
    }
    a.restart = false;
    // A sparse interval stays open past its end until it holds 11 packets.
    if (d <= 0 || current.packets <= CLOSE_AFTER_PACKETS) {
        p.offset = uint32_t(t - a.interval_start);
        if (current.packets < MDI_INTERVAL_RECORDS)
            current.records[current.packets++] = p;
        current.last = p;
        return;
    }
    close_interval(a, stream, p, d, t);
}

bool mdi_evaluate_interval(tMdiAnalysis& a)
{
    tMdiStream& stream = a.streams[a.chosen];
    // The buffer that is not current, so the caller must keep it from being flipped meanwhile.
    tMdiInterval& interval = stream.buffers[stream.current ^ 1];
    if (interval.packets <= CLOSE_AFTER_PACKETS)
        return false;
    bool by_rtp = interval.rtp != 0;
    stream.loss_counted = (by_rtp || a.config->id_loss == 1) ? 1 : 0;
    uint64_t wire = 0;
    uint32_t media = 0;
    for (uint32_t j = 0; j < interval.packets; ++j) {
        tMdiPacket& p = interval.records[j];
        wire += p.wire_length;
        // Must be set before record_size reads it, here and in virtual_buffer_span: 7 transport
        // packets give 1288 bytes.
        p.ts_payload = uint16_t(p.ts_packets * TS_PAYLOAD);
        media += record_size(interval, p);
    }
    interval.wire_bytes = uint32_t(wire);
    interval.lost = stream.loss_counted ? count_lost(interval, by_rtp) : 0;
    // Lost packets raise the drain rate too, since this total is passed on as the media rate.
    interval.media_bytes = media + interval.lost * LOST_PACKET_MEDIA;
    interval.delay_factor = virtual_buffer_span(interval, interval.media_bytes);
    // The figures are stored even when nothing is sent; the third closed interval is the first
    // reported.
    if (interval.number <= REPORT_AFTER_INTERVALS)
        return false;
    mdi_send_msg_mdi_result(a, stream, interval);
    return true;
}

void mdi_fill_result_body(uint8_t* body, const tMdiStream& stream, const tMdiInterval& interval)
{
    memset(body, 0, MSG_MDI_RESULT_LEN);
    body[0] = 1;
    put_stream_id(body, stream);
    // Bytes per second over the real duration: 138370 bytes in 1010000 microseconds give 137000. A
    // zero duration gives 0.
    uint64_t rate = interval.duration == 0 ? 0 : uint64_t(interval.wire_bytes) * INTERVAL_US / interval.duration;
    put_be32(body + 8, uint32_t(rate));
    put_be32(body + 12, interval.delay_factor);
    put_be32(body + 16, interval.media_bytes);
    put_be16(body + 20, uint16_t(interval.packets));
    body[26] = stream.loss_counted;
    put_be16(body + 27, uint16_t(interval.lost));
    put_be16(body + 33, uint16_t(interval.cc_errors));
    put_pid_list(body, interval);
    memcpy(body + 136, stream.structure, MDI_STRUCTURE_LEN);
    body[184] = interval.mpeg_ts;
}

void mdi_send_msg_mdi_result(const tMdiAnalysis& a, const tMdiStream& stream, const tMdiInterval& interval)
{
    uint8_t body[MSG_MDI_RESULT_LEN];
    mdi_fill_result_body(body, stream, interval);
    send_result(body, a.config->line_mode_id, a.config->test_id);
}

void mdi_send_msg_mdi_no_stream(const tMdiAnalysis& a, uint8_t line_mode_id, uint8_t test_id)
{
    // Byte 0 stays 0 here, where a measured result has 1. The ids come as arguments, so a.config
    // is not read.
    uint8_t body[MSG_MDI_RESULT_LEN] = {};
    const tMdiStream& stream = a.streams[0];
    put_stream_id(body, stream);
    body[26] = stream.loss_counted;
    send_result(body, line_mode_id, test_id);
}
