// The VoIP module keeps its jitter buffer, its recent sequence numbers and
// its two histories in fixed rings. Here the same streams go through a model
// that keeps them in adt_ddllist lists, as the emulation's own description
// has them: each list newest first, the buffer ordered by timestamp with its
// last element the next to play, packets inserted in order with
// voip_compare_timestamps, the oldest entry popped when a history is full.
// The rest of an interval's measurement (rate, jitter, loss) is the
// module's, written out again. Every message 198 of a few rough streams must
// be the same from both.
#include "adt_ddllist.h"
#include "jbe_interval_test_msg.h"
#include "rtp_test_frames.h"
#include "tshark_test_oracle.h"
#include "voip_data.h"

#include "board_kit.h"
#include "named_rows.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One packet as both sides receive it: the model takes these directly, and the module reads them
// as frames from a capture file.
struct StreamPacket {
    uint64_t arrival; // µs
    uint16_t seq;
    uint32_t ts;
    uint8_t payload_type;
};

// The emulation and the interval measurement over lists.
class ListModel {
public:
    explicit ListModel(const tEthmonParams& params) : params_(params) {}
    // The lists are created lazily and stay null until first used, so a stream that never reached
    // the emulation leaves nothing to free for them.
    ~ListModel()
    {
        for (tAdtDdllist** list : {&buffer_, &levels_, &max_iats_, &recent_})
            if (*list != nullptr)
                adt_ddllist_free(list);
    }
    // The object owns its lists through raw pointers; a copy would free them a second time.
    ListModel(const ListModel&) = delete;
    ListModel& operator=(const ListModel&) = delete;

    // One interval a second from the first packet's arrival, as the module
    // reads a capture file; the messages in order.
    std::vector<JbeInterval> run(const std::vector<StreamPacket>& packets)
    {
        std::vector<JbeInterval> out;
        std::vector<tRtpPacketInfo> interval;
        bool event = false;
        // 0 stands for no packet seen yet, which works because the streams' arrival times start at
        // T0, far above 0.
        uint64_t end = 0;
        for (const StreamPacket& p : packets) {
            if (end == 0)
                end = p.arrival + 1000000;
            // A packet that arrives exactly at the end belongs to the next interval. A silence
            // closes several intervals: with packets at 0 and 3.2 s, three are closed here, the
            // first with one packet and the next two empty.
            while (p.arrival >= end) {
                close(interval, event, &out);
                interval.clear();
                event = false;
                end += 1000000;
            }
            tRtpPacketInfo pkt{};
            pkt.wSeqNum = p.seq;
            pkt.dwTimestamp = p.ts;
            pkt.bPayloadType = p.payload_type;
            pkt.qwArrivalUsec = p.arrival;
            pkt.wPayloadLen = 160;
            interval.push_back(pkt);
            // One event packet marks the whole interval, and close then measures and plays nothing
            // of it.
            event = event || p.payload_type == params_.iRtpEventPlType;
        }
        if (end != 0)
            close(interval, event, &out);
        return out;
    }

private:
    void close(const std::vector<tRtpPacketInfo>& pkts, bool event, std::vector<JbeInterval>* out)
    {
        r_ = JbeInterval{};
        inc_ = dec_ = 0;
        accepted_ = 0;
        highest_valid_ = false;
        // Too short an interval or an event ends the stream: the sequence history is forgotten,
        // and the buffer is set up again at the next emulated packet. The packet rate and the
        // level history survive, so the message still carries a mean delay.
        if (pkts.size() < 2 || event) {
            reinit_ = true;
            // duplicate and set_up create a list when its pointer is null, so they count on the
            // free leaving it null.
            if (recent_ != nullptr)
                adt_ddllist_free(&recent_);
            prev_ = nullptr;
            last_accepted_valid_ = false;
            prev_highest_valid_ = false;
            r_.mean_delay = mean_delay();
            out->push_back(r_);
            return;
        }
        // The rate is searched until it is found once and then kept for the rest of the stream. An
        // interval without one yields no message.
        if (rate_ == 0 && !find_rate(pkts))
            return;
        // prev_ points into the vector that run clears between intervals, so it must not outlive
        // one. The first packet of an interval therefore gets no inter-arrival time.
        prev_ = nullptr;
        j_ = 0;
        jitter_ = 0;
        max_iat_ = 0;
        for (const tRtpPacketInfo& pkt : pkts) {
            // A duplicate is left out of everything: the count, the jitter, the loss and the
            // playout.
            if (duplicate(pkt.wSeqNum))
                continue;
            ++accepted_;
            if (!highest_valid_) {
                first_seq_ = highest_seq_ = pkt.wSeqNum;
                highest_valid_ = true;
            } else if (seq_after(pkt.wSeqNum, highest_seq_)) {
                highest_seq_ = pkt.wSeqNum;
            }
            // The measurement comes before the emulation because adapt records max_iat_, which
            // must already include this packet.
            measure(pkt);
            // find_rate gives 0 for interval_ when the rate is above 1000 packets a second; set_up
            // would then divide by zero.
            if (pkt.bPayloadType != 4 && interval_ >= 1000)
                emulate(pkt);
            last_accepted_seq_ = pkt.wSeqNum;
            last_accepted_valid_ = true;
        }
        // This must come before the sum below, which includes r_.lost.
        count_loss();
        if (last_accepted_valid_)
            r_.last_seq = last_accepted_seq_;
        r_.packets = accepted_;
        r_.jitter = jitter_;
        r_.overall = r_.lost + r_.late + r_.early + r_.discarded + inc_ + dec_;
        r_.mean_delay = mean_delay();
        out->push_back(r_);
    }

    // Takes the rate from the first neighbours in arrival order whose numbers follow each other
    // and whose timestamps differ. At a sampling rate of 8000, a step of 160 gives 50 packets a
    // second and an interval of 20000 µs. The unsigned difference holds across the timestamp wrap.
    bool find_rate(const std::vector<tRtpPacketInfo>& pkts)
    {
        for (size_t i = 0; i + 1 < pkts.size(); ++i) {
            uint32_t step = pkts[i + 1].dwTimestamp - pkts[i].dwTimestamp;
            if (pkts[i + 1].wSeqNum == uint16_t(pkts[i].wSeqNum + 1) && step != 0) {
                rate_ = uint32_t(params_.iSamplingRate) / step;
                break;
            }
        }
        if (rate_ == 0)
            return false;
        // The interval is cut to whole milliseconds: a rate of 33 gives 30000 µs.
        interval_ = (1000 / rate_) * 1000;
        return true;
    }

    // The at most 21 newest accepted numbers, newest first.
    bool duplicate(uint16_t seq)
    {
        if (recent_ == nullptr) {
            adt_ddllist_new(&recent_);
        } else {
            if (adt_ddllist_length(&recent_) > 0 && adt_ddllist_first(&recent_) == ADT_DDLLIST_OK) {
                do {
                    // A repeated number leaves the list as it is, so it does not move back to the
                    // newest place.
                    if (*static_cast<uint16_t*>(adt_ddllist_value(&recent_)) == seq)
                        return true;
                } while (adt_ddllist_next(&recent_) == ADT_DDLLIST_OK);
            }
            // Popping at 21 before the push below keeps the length at 21 at most.
            if (adt_ddllist_length(&recent_) > 20)
                adt_ddllist_pop(&recent_);
        }
        push_newest(&recent_, &seq, sizeof seq);
        return false;
    }

    static void push_newest(tAdtDdllist** list, const void* value, int32_t size)
    {
        // An empty list has no first element to insert before, so the first value is pushed. Later
        // values go in front of the head, which leaves the oldest at the end where pop takes it.
        if (adt_ddllist_length(list) == 0) {
            adt_ddllist_push(list, value, size);
            return;
        }
        adt_ddllist_first(list);
        adt_ddllist_insertbefore(list, value, size);
    }

    void measure(const tRtpPacketInfo& pkt)
    {
        // The jitter is smoothed as in RTP, with j_ holding 16 times its value and the 8 rounding
        // the shift. Packets 25 ms apart with timestamps 20 ms apart give d = 5: j_ becomes 5 and
        // jitter_ 0, then after another such packet j_ is 10 and jitter_ 1.
        if (prev_ != nullptr) {
            uint32_t iat = uint32_t(pkt.qwArrivalUsec - prev_->qwArrivalUsec);
            max_iat_ = std::max(max_iat_, iat);
            auto arrival_diff = int16_t(uint16_t(pkt.qwArrivalUsec / 1000 - prev_->qwArrivalUsec / 1000));
            // Dividing by 8 turns 8000 Hz samples into milliseconds. The 16-bit difference
            // survives the timestamp wrap: 0xffffff80 followed by 0x20 gives 4 - 0xfff0, which is
            // 20 ms.
            auto ts_diff = int16_t(uint16_t(pkt.dwTimestamp / 8 - prev_->dwTimestamp / 8));
            int32_t d = int32_t(arrival_diff) - int32_t(ts_diff);
            j_ = j_ + uint32_t(std::abs(d)) - ((j_ + 8) >> 4);
            jitter_ = (j_ + 8) >> 4;
        }
        prev_ = &pkt;
    }

    void count_loss()
    {
        if (!highest_valid_)
            return;
        // With an earlier highest number, the distance to it is the count expected; without one,
        // the first packet itself must be added. Example: from 65530 to 4 is 10 expected, so 8
        // accepted packets mean 2 lost, or 20 percent.
        int32_t lost = prev_highest_valid_ ? int32_t(int16_t(uint16_t(highest_seq_ - prev_highest_))) - accepted_
                                           : int32_t(int16_t(uint16_t(highest_seq_ - first_seq_))) + 1 - accepted_;
        // Late arrivals from an earlier interval can make the difference negative, which counts as
        // no loss.
        if (lost > 0) {
            r_.lost = uint32_t(lost);
            r_.loss_percent = r_.lost * 100 / (r_.lost + accepted_);
        }
        // The mark moves only forward, so an interval of nothing but old packets cannot make later
        // numbers look lost.
        if (!prev_highest_valid_ || seq_after(highest_seq_, prev_highest_))
            prev_highest_ = highest_seq_;
        prev_highest_valid_ = true;
    }

    uint16_t mean_level()
    {
        if (levels_ == nullptr || adt_ddllist_length(&levels_) <= 0)
            return 0;
        int count = adt_ddllist_length(&levels_);
        // At most 50 levels of one byte each sum to 12750, which fits in 16 bits. The division
        // below rounds down: levels 3 and 4 give 3.
        int16_t sum = 0;
        adt_ddllist_first(&levels_);
        do
            sum = int16_t(sum + *static_cast<uint8_t*>(adt_ddllist_value(&levels_)));
        while (adt_ddllist_next(&levels_) == ADT_DDLLIST_OK);
        return uint16_t(sum / count);
    }

    uint32_t largest_iat()
    {
        // Each entry is the largest value since its interval began, so one long gap is repeated by
        // the packets after it and then stays until 100 newer entries have pushed it out.
        int32_t largest = 0;
        if (max_iats_ == nullptr || adt_ddllist_length(&max_iats_) <= 0)
            return 0;
        adt_ddllist_first(&max_iats_);
        do
            largest = std::max(largest, int32_t(*static_cast<uint32_t*>(adt_ddllist_value(&max_iats_))));
        while (adt_ddllist_next(&max_iats_) == ADT_DDLLIST_OK);
        return uint32_t(largest);
    }

    uint16_t mean_delay()
    {
        // A mean of 3 packets of 20000 µs gives 60 ms. A mean of 0 falls back to the nominal
        // delay, which adapt may have changed by then.
        double delay = double(mean_level()) * double(interval_) * 0.001;
        auto ms = uint16_t(uint32_t(delay));
        return ms != 0 ? ms : uint16_t(params_.iNomPlayoutDelay);
    }

    uint32_t buffered() { return buffer_ == nullptr ? 0 : uint32_t(adt_ddllist_length(&buffer_)); }

    void insert(const tRtpPacketInfo& pkt)
    {
        adt_ddllist_insertordered(&buffer_, &pkt, sizeof pkt, voip_compare_timestamps);
    }

    // Starts the buffer anew with the limits converted from milliseconds to packets. Packets still
    // buffered are dropped and appear in no counter of the message.
    void set_up()
    {
        if (buffer_ != nullptr && adt_ddllist_length(&buffer_) > 0)
            adt_ddllist_free(&buffer_);
        if (buffer_ == nullptr)
            adt_ddllist_new(&buffer_);
        auto interval_ms = int32_t(interval_ / 1000);
        // Each delay is raised to at least one packet and stays so in params_. This keeps the
        // divisions below from giving 0 packets.
        for (int32_t* delay : {&params_.iNomPlayoutDelay, &params_.iMinPlayoutDelay, &params_.iMaxPlayoutDelay})
            *delay = std::max(*delay, interval_ms);
        bool adaptive = params_.iJitterAdaption == 1;
        // With 20-ms packets, a fixed 60 ms gives room for 9 packets, and an adaptive maximum of
        // 100 ms gives room for 5.
        size_pkts_ = uint32_t(adaptive ? params_.iMaxPlayoutDelay : 3 * params_.iNomPlayoutDelay) / uint32_t(interval_ms);
        delay_ = uint32_t(params_.iNomPlayoutDelay / interval_ms);
        min_delay_ = uint32_t(params_.iMinPlayoutDelay / interval_ms);
        max_delay_ = uint32_t(params_.iMaxPlayoutDelay / interval_ms);
        prefill_ = true;
        reinit_ = false;
        // Starting at the packet rate lets the first request pass the half-second test in adapt
        // without a wait.
        since_adapt_ = rate_;
    }

    void emulate(const tRtpPacketInfo& pkt)
    {
        if (reinit_)
            set_up();
        if (prefill_) {
            // A delay of 3 stores four packets, and the fifth starts the playout. An adaptation
            // during this phase can change delay_ and the counters, but its shift of accu_ is lost
            // when the playout starts.
            if (buffered() <= delay_) {
                adapt();
                insert(pkt);
                return;
            }
            // Setting the clock back makes packets due at once. With a delay of 3, four are
            // buffered, two are played and this one is added, which leaves three.
            clock_ = pkt.qwArrivalUsec - (delay_ == 1 ? interval_ : 2 * uint64_t(interval_));
            prefill_ = false;
            due_ = 0;
            accu_ = 0;
            // A zero arrival time means that nothing has been played, which switches off the late
            // test below.
            last_played_ = tRtpPacketInfo{};
        }
        // The adaptation must run before the due count, so that its shift of accu_ acts on this
        // same packet.
        adapt();
        accu_ += int32_t(uint32_t(pkt.qwArrivalUsec - clock_));
        // accu_ carries the unused time on: at 20 ms, a gap of 25 ms plays one packet and leaves
        // 5000 µs, and a following gap of 35 ms then plays two. A negative accu_ is a debt that
        // holds the playout back; without the test, the division would yield a negative count and
        // wipe it out.
        due_ = accu_ >= 1 ? accu_ / int32_t(interval_) : 0;
        accu_ -= due_ * int32_t(interval_);
        for (int32_t i = 0; i < due_; ++i) {
            // The request is handled by adapt when the next packet comes. The time of the packets
            // that were missing is already subtracted, so they are not caught up later.
            if (buffered() == 0) {
                adapt_request_ = true;
                break;
            }
            adt_ddllist_last(&buffer_);
            // The copy must be taken before the delete removes the element.
            if (i == due_ - 1)
                last_played_ = *static_cast<tRtpPacketInfo*>(adt_ddllist_value(&buffer_));
            adt_ddllist_delete(&buffer_);
        }
        clock_ = pkt.qwArrivalUsec;
        // This follows the playout, so a packet is also late when the one that overtook it was
        // played just now.
        if (last_played_.qwArrivalUsec != 0 && ts_before(pkt.dwTimestamp, last_played_.dwTimestamp)) {
            ++r_.late;
            return;
        }
        if (buffered() >= size_pkts_) {
            buffer_full(pkt);
            return;
        }
        insert(pkt);
    }

    // From the oldest towards the newest: a gap that the packet fills makes
    // room by dropping the newest.
    void buffer_full(const tRtpPacketInfo& pkt)
    {
        // Example: in a buffer of 1, 2, 4, packet 3 finds the gap between 2 and 4, so 4 goes and 3
        // is inserted. Packet 5 finds the same gap, but 4 lies before it, so 5 is discarded.
        adt_ddllist_last(&buffer_);
        for (;;) {
            tRtpPacketInfo older = *static_cast<tRtpPacketInfo*>(adt_ddllist_value(&buffer_));
            if (adt_ddllist_prev(&buffer_) != ADT_DDLLIST_OK)
                break;
            const auto* newer = static_cast<tRtpPacketInfo*>(adt_ddllist_value(&buffer_));
            if (newer->wSeqNum != uint16_t(older.wSeqNum + 1) && !ts_before(newer->dwTimestamp, pkt.dwTimestamp)) {
                // The newest packet goes even when the gap is further back: 1, 2, 4, 5 with packet
                // 3 becomes 1, 2, 3, 4. Deleting before inserting keeps the size within its limit.
                adt_ddllist_first(&buffer_);
                adt_ddllist_delete(&buffer_);
                insert(pkt);
                ++r_.early;
                return;
            }
        }
        ++r_.discarded;
        // A discard asks for an adaptation; dropping a packet as early does not.
        adapt_request_ = true;
    }

    static void add_to_history(tAdtDdllist** history, const void* value, int32_t size, int kept)
    {
        if (*history == nullptr)
            adt_ddllist_new(history);
        push_newest(history, value, size);
        if (adt_ddllist_length(history) > kept)
            adt_ddllist_pop(history);
    }

    void adapt()
    {
        ++since_adapt_;
        // The level is taken before this packet is played for or inserted. It is stored as one
        // byte, the type mean_level reads back.
        auto level = uint8_t(buffered());
        add_to_history(&levels_, &level, sizeof level, 50);
        bool adaptive = params_.iJitterAdaption == 1;
        if (adaptive)
            add_to_history(&max_iats_, &max_iat_, sizeof max_iat_, 100);
        // Without a request, an adaptation comes when the packet count reaches a multiple of 1000.
        if (since_adapt_ % 1000 != 0 && !adapt_request_)
            return;
        // At 50 packets a second, more than 25 must have passed since the last adaptation. An
        // earlier request is cleared below without effect.
        if (since_adapt_ > rate_ / 2) {
            uint16_t mean = mean_level();
            if (adaptive) {
                uint32_t d = uint8_t(largest_iat() / interval_);
                // At 20 ms, 70000 µs gives 3 and becomes 4, 50000 stays 2, and 10000 gives 0 and
                // becomes 1. The limits come afterwards, with the maximum applied last.
                d = d == 0 ? 1 : d > 2 ? d + 1 : d;
                d = std::min(std::max(d, min_delay_), max_delay_);
                delay_ = d;
                // The new delay also becomes the nominal one, which the next set_up and the
                // fallback in mean_delay use.
                params_.iNomPlayoutDelay = int32_t(d * interval_ / 1000);
            }
            // A mean of 5 against a delay of 3 adds two intervals to accu_, so two more packets
            // fall due and the buffer shrinks. A mean below the delay holds the playout back by
            // the difference.
            auto diff = int16_t(delay_ - mean);
            if (diff < 0) {
                accu_ += -diff * int32_t(interval_);
                dec_ += uint32_t(-diff);
            } else {
                accu_ -= diff * int32_t(interval_);
                inc_ += uint32_t(diff);
            }
            since_adapt_ = 0;
        }
        adapt_request_ = false;
    }

    // A private copy, because set_up and adapt write to the delays.
    tEthmonParams params_;
    JbeInterval r_;
    uint32_t inc_ = 0, dec_ = 0;
    // rate and measurement
    uint32_t rate_ = 0, interval_ = 0;
    const tRtpPacketInfo* prev_ = nullptr;
    uint32_t j_ = 0, jitter_ = 0, max_iat_ = 0;
    uint16_t accepted_ = 0;
    uint16_t first_seq_ = 0, highest_seq_ = 0, prev_highest_ = 0, last_accepted_seq_ = 0;
    bool highest_valid_ = false, prev_highest_valid_ = false, last_accepted_valid_ = false;
    tAdtDdllist* recent_ = nullptr;
    // emulation
    bool reinit_ = true, prefill_ = false, adapt_request_ = false;
    tAdtDdllist* buffer_ = nullptr;
    tAdtDdllist* levels_ = nullptr;
    tAdtDdllist* max_iats_ = nullptr;
    uint32_t delay_ = 0, min_delay_ = 0, max_delay_ = 0, size_pkts_ = 0, since_adapt_ = 0;
    int32_t due_ = 0, accu_ = 0;
    uint64_t clock_ = 0;
    tRtpPacketInfo last_played_{};
};

// A fixed pseudo-random sequence, the same in every build.
class Rough {
public:
    // The seed must not be 0: the shifts and exclusive-ors would keep the state at 0.
    explicit Rough(uint32_t seed) : x_(seed) {}
    uint32_t below(uint32_t n)
    {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        // n must not be 0. Each call moves the sequence on, so adding or reordering calls in
        // make_stream changes the rest of the stream.
        return x_ % n;
    }

private:
    uint32_t x_;
};

constexpr uint64_t T0 = 1700000000000000ull;

// Packets every `step_us` from sequence number `first_seq`, each with
// arrival jitter up to `jitter_ms`, one in `lose` lost, one in `dup` sent
// again (and an older one with it), and every `stall_every` packets a stall
// of `stall_ms` after which what was sent in it arrives at once; in arrival
// order.
struct StreamShape : kit::NamedRow {
    uint32_t seed;
    int packets;
    uint32_t step_us;
    uint32_t samples_per_packet;
    uint16_t first_seq;
    uint32_t jitter_ms;
    int lose;
    int dup;
    int stall_every;
    uint32_t stall_ms;
    int silence_at;   // packet index where two seconds pass without a packet
    int event_at;     // packet index sent with the event payload type
    int pt4_from;     // from here on, payload type 4 (measured, never played)
    int32_t adaption; // 1 adaptive
    int32_t nominal_ms, min_ms, max_ms;
};

std::vector<StreamPacket> make_stream(const StreamShape& s)
{
    Rough rough(s.seed);
    std::vector<StreamPacket> out;
    std::vector<StreamPacket> earlier;
    uint64_t shift = 0;
    for (int i = 0; i < s.packets; ++i) {
        // This stands before the loss test, so the silence also happens when its packet is lost.
        // The shift applies to later arrivals but not to timestamps, and its 2.5 s leave at least
        // one whole interval without packets.
        if (i == s.silence_at)
            shift += 2500000;
        // A lost packet still uses up its number and timestamp, which leaves the gap.
        if (s.lose > 0 && rough.below(uint32_t(s.lose)) == 0)
            continue;
        uint64_t sent = T0 + shift + uint64_t(i) * s.step_us;
        uint64_t arrival = sent + uint64_t(rough.below(s.jitter_ms * 1000 + 1));
        int in_block = s.stall_every > 0 ? i % s.stall_every : -1;
        // With a stall of 180 ms and 20-ms packets, the first nine packets of a block arrive 180
        // ms after its start, 50 µs apart.
        if (in_block >= 0 && uint64_t(in_block) * s.step_us < s.stall_ms * 1000ull) {
            arrival = T0 + shift + uint64_t(i - in_block) * s.step_us + s.stall_ms * 1000 + uint64_t(in_block) * 50;
            // The burst's second packet comes after the rest: a gap in a
            // buffer that may be full by then.
            if (in_block == 1)
                arrival += 1000;
        }
        uint8_t pt = i == s.event_at ? 101 : (s.pt4_from >= 0 && i >= s.pt4_from ? 4 : 0);
        // The timestamps start 65536 samples below the wrap: with 160 samples a packet, packet 410
        // is the first beyond it.
        StreamPacket p{arrival, uint16_t(s.first_seq + i), 0xffff0000u + uint32_t(i) * s.samples_per_packet, pt};
        out.push_back(p);
        earlier.push_back(p);
        if (s.dup > 0 && rough.below(uint32_t(s.dup)) == 0) {
            // Sent again soon, or a copy of one sent about 21 numbers back:
            // near the edge of what the duplicate check remembers.
            out.push_back({arrival + 1 + rough.below(30000), p.seq, p.ts, p.payload_type});
            size_t back = 18 + rough.below(7);
            // Keeps the index from going below 0 near the start of the stream. Copies are not
            // added to earlier, so the distance counts packets first sent.
            if (earlier.size() > back) {
                StreamPacket old = earlier[earlier.size() - 1 - back];
                out.push_back({arrival + 2, old.seq, old.ts, old.payload_type});
            }
        }
    }
    // A stable sort gives packets with equal arrival times a fixed order, the same for the capture
    // file and the model.
    std::stable_sort(out.begin(), out.end(),
                     [](const StreamPacket& a, const StreamPacket& b) { return a.arrival < b.arrival; });
    return out;
}

tEthmonParams params_of(const StreamShape& s)
{
    tEthmonParams params = rtp_test::stream_params();
    params.iJitterAdaption = s.adaption;
    params.iNomPlayoutDelay = s.nominal_ms;
    params.iMinPlayoutDelay = s.min_ms;
    params.iMaxPlayoutDelay = s.max_ms;
    return params;
}

std::string text(const JbeInterval& r)
{
    // Messages are compared in printed form, which also shows the values when a comparison fails.
    std::ostringstream os;
    os << r;
    return os.str();
}

class RingsAgainstLists : public testing::TestWithParam<StreamShape> {};

TEST_P(RingsAgainstLists, GiveTheSameMessages)
{
    const StreamShape& shape = GetParam();
    std::vector<StreamPacket> stream = make_stream(shape);
    std::vector<rtp_test::Packet> frames;
    for (const StreamPacket& p : stream) {
        rtp_test::FrameFields f;
        f.seq = p.seq;
        f.ts = p.ts;
        f.payload_type = p.payload_type;
        frames.push_back({p.arrival, rtp_test::frame(f)});
    }
    kit::BoardRoot root;
    std::string path = root("/tmp/stream.pcap");
    ASSERT_TRUE(rtp_test::write_pcap(path, frames));
    // Both sides get their own fresh parameters, so delays adapted by one cannot reach the other.
    std::vector<JbeInterval> rings = oracle::replay_pcap(path, params_of(shape));
    std::vector<JbeInterval> lists = ListModel(params_of(shape)).run(stream);
    ASSERT_GT(lists.size(), 5u);
    // This has to stop the test on a mismatch, because the loop indexes rings by the length of
    // lists.
    ASSERT_EQ(rings.size(), lists.size());
    JbeInterval totals;
    for (size_t i = 0; i < lists.size(); ++i) {
        EXPECT_EQ(text(rings[i]), text(lists[i])) << "message " << i;
        totals.late += lists[i].late;
        totals.early += lists[i].early;
        totals.discarded += lists[i].discarded;
        totals.overall += lists[i].overall;
    }
    // Rough enough that the buffer drops packets and the playout adapts.
    EXPECT_GT(totals.late + totals.early + totals.discarded, 0u) << text(totals);
    EXPECT_GT(totals.overall, totals.late + totals.early + totals.discarded) << text(totals);
}

// name, seed, packets, step, samples, first seq, jitter, lose, dup, stall
// every, stall, silence at, event at, pt 4 from, adaption, nominal, min, max
const StreamShape shapes[] = {
    {"FixedJitteryWrapping", 7, 900, 20000, 160, 65200, 70, 17, 13, 0, 0, -1, -1, -1, 0, 60, 0, 0},
    {"FixedBurstsAndSilence", 11, 900, 20000, 160, 100, 15, 29, 0, 90, 180, 400, 700, 800, 0, 20, 0, 0},
    {"AdaptiveBursts", 23, 1200, 20000, 160, 65000, 30, 31, 19, 70, 250, 600, -1, -1, 1, 60, 20, 100},
    {"AdaptiveTenMsPackets", 5, 1500, 10000, 80, 30000, 45, 23, 11, 110, 120, -1, 300, -1, 1, 30, 10, 120},
};

INSTANTIATE_TEST_SUITE_P(Streams, RingsAgainstLists, testing::ValuesIn(shapes), kit::RowName());

} // namespace
