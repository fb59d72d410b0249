// Jitter-buffer emulation: packets enter a buffer ordered by RTP timestamp
// and are played out at the packet rate, driven by their arrival times;
// late, early and discarded packets and the changes of playout delay are
// counted for message 198.
#include "ethmon_print.h"
#include "voip_data.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

tJbeState a1JbeState[MAX_NOF_STREAMS];

namespace {

// The ring's room before its first doubling: a buffer of up to 64 packets,
// more than a second of a 20-ms stream.
constexpr uint32_t JBE_FIRST_ROOM = 64;

// Room for one more packet in a full ring (or in none yet): its room
// doubled, its entries kept in order; false when no memory can be had (the
// packet is then lost).
bool make_room(tJbeBuffer& b)
{
    uint32_t room = b.room == 0 ? JBE_FIRST_ROOM : 2 * b.room;
    auto* pkts = static_cast<tRtpPacketInfo*>(malloc(room * sizeof(tRtpPacketInfo)));
    if (pkts == nullptr) {
        ETHMON_ERROR("malloc() %s", strerror(errno));
        return false;
    }
    for (uint32_t i = 0; i < b.count; ++i)
        pkts[i] = b.at(i);
    free(b.pkts);
    b.pkts = pkts;
    b.room = room;
    b.head = 0;
    return true;
}

inline bool room_for_one(tJbeBuffer& b) { return b.count < b.room || make_room(b); }

// After every buffered packet with an equal or higher timestamp; mostly the
// new packet is the newest and nothing moves.
inline void insert_ordered(tJbeState& jbe, const tRtpPacketInfo* pkt)
{
    tJbeBuffer& b = jbe.buffer;
    if (!room_for_one(b))
        return;
    uint32_t at = b.count;
    while (at > 0 && voip_compare_timestamps(&b.at(at - 1), pkt) <= 0)
        --at;
    for (uint32_t i = b.count; i > at; --i)
        b.at(i) = b.at(i - 1);
    b.at(at) = *pkt;
    ++b.count;
}

void raise_to_interval(int32_t* delay_ms, int32_t interval_ms)
{
    if (*delay_ms < interval_ms)
        *delay_ms = interval_ms;
}

void set_up(int stream)
{
    tJbeState& jbe = a1JbeState[stream];
    tEthmonParams* params = voip_module.params;
    if (jbe.buffer.count > 0) {
        jbe.dwFreedAtInit += jbe.buffer.count;
        jbe.buffer.count = 0;
    } else if (jbe.buffer.room > 0) {
        ETHMON_WARNING("unknown case");
    } else {
        make_room(jbe.buffer);
    }
    int32_t interval_ms = int32_t(a1VoipStats[stream].dwPktInterval / 1000);
    raise_to_interval(&params->iNomPlayoutDelay, interval_ms);
    raise_to_interval(&params->iMinPlayoutDelay, interval_ms);
    raise_to_interval(&params->iMaxPlayoutDelay, interval_ms);
    jbe.dwBufferSizeMs =
        uint32_t(params->iJitterAdaption == 1 ? params->iMaxPlayoutDelay : 3 * params->iNomPlayoutDelay);
    jbe.dwBufferSizePkts = jbe.dwBufferSizeMs / uint32_t(interval_ms);
    jbe.dwPlayoutDelay = uint32_t(params->iNomPlayoutDelay / interval_ms);
    jbe.dwMinPlayoutDelay = uint32_t(params->iMinPlayoutDelay / interval_ms);
    jbe.dwMaxPlayoutDelay = uint32_t(params->iMaxPlayoutDelay / interval_ms);
    jbe.bPrefill = 1;
    jbe.bReinit = 0;
    // An adaptation request can act at once.
    jbe.dwPktsSinceAdapt = a1VoipStats[stream].dwPktRate;
}

// The frames due leave the buffer's head, the last of them the played one;
// a buffer that runs dry asks for an adaptation, and its played one stays.
void play_out(int stream)
{
    tJbeState& jbe = a1JbeState[stream];
    tJbeBuffer& b = jbe.buffer;
    a1VoipStats[stream].wPlayedPkts = uint16_t(a1VoipStats[stream].wPlayedPkts + jbe.iFramesDue);
    uint32_t due = uint32_t(jbe.iFramesDue);
    uint32_t played = due;
    if (b.count >= due) {
        jbe.tLastPlayed = b.at(due - 1);
    } else {
        played = b.count;
        jbe.bAdaptRequest = 1;
    }
    if (played == 0)
        return;
    b.head = (b.head + played) & (b.room - 1);
    b.count -= played;
    jbe.dwPlayedOut += played;
}

// The adaptation that the packet count or a request calls for: with half a
// second of packets since the last one, the playout delay moves by the
// difference between the delay and the mean buffer level.
void adapt_delay(int stream)
{
    tJbeState& jbe = a1JbeState[stream];
    tVoipStats& s = a1VoipStats[stream];
    tEthmonParams* params = voip_module.params;
    uint32_t interval = s.dwPktInterval;
    bool adaptive = params->iJitterAdaption == 1;
    if (jbe.dwPktsSinceAdapt > s.dwPktRate / 2) {
        uint16_t mean = voip_jbe_mean_buffer_level(stream);
        if (adaptive) {
            uint32_t d = uint8_t(voip_jbe_max_IATD(stream) / interval);
            if (d == 0)
                d = 1;
            if (d > 2)
                d = d + 1;
            if (d < jbe.dwMinPlayoutDelay)
                d = jbe.dwMinPlayoutDelay;
            if (d > jbe.dwMaxPlayoutDelay)
                d = jbe.dwMaxPlayoutDelay;
            jbe.dwPlayoutDelay = d;
            params->iNomPlayoutDelay = int32_t(d * interval / 1000);
        }
        int16_t diff = int16_t(jbe.dwPlayoutDelay - mean);
        if (diff < 0) {
            // The buffer is fuller than the delay: |diff| more packets fall due.
            jbe.iTimeAccu += -diff * int32_t(interval);
            s.dwDecrements += uint32_t(-diff);
            s.dwDecrementsTotal += uint32_t(-diff);
        } else {
            // Playout is held back by diff packets.
            jbe.iTimeAccu -= diff * int32_t(interval);
            s.dwIncrements += uint32_t(diff);
            s.dwIncrementsTotal += uint32_t(diff);
        }
        jbe.dwPktsSinceAdapt = 0;
    }
    jbe.bAdaptRequest = 0;
}

// The adaptation's part of every packet, inline in voip_jbe: the histories
// of the buffer level and of the largest inter-arrival time grow by one,
// and every 1000th packet or a request adapts the delay.
inline void adapt(int stream)
{
    tJbeState& jbe = a1JbeState[stream];
    ++jbe.dwPktsSinceAdapt;
    voip_jbe_buffer_level_history(stream);
    if (voip_module.params->iJitterAdaption == 1)
        voip_jbe_max_IATD_history(stream);
    if (jbe.dwPktsSinceAdapt % 1000 != 0 && !jbe.bAdaptRequest)
        return;
    adapt_delay(stream);
}

} // namespace

int voip_compare_timestamps(const void* first, const void* second)
{
    uint32_t a = static_cast<const tRtpPacketInfo*>(first)->dwTimestamp;
    uint32_t b = static_cast<const tRtpPacketInfo*>(second)->dwTimestamp;
    if (a == b)
        return 0;
    return ts_before(b, a) ? -1 : 1;
}

void voip_jbe(int stream, const tRtpPacketInfo* pkt)
{
    voip_stream_in_range(stream);
    tJbeState& jbe = a1JbeState[stream];
    uint32_t interval = a1VoipStats[stream].dwPktInterval;
    // Read before anything is written: a write to the emulation's records
    // could otherwise stand, for the compiler, for one to the packet.
    uint64_t arrival = pkt->qwArrivalUsec;
    if (jbe.bReinit == 1)
        set_up(stream);
    if (jbe.bPrefill == 1) {
        if (jbe.buffer.count <= jbe.dwPlayoutDelay) {
            adapt(stream);
            insert_ordered(jbe, pkt);
            return;
        }
        jbe.qwPlayoutClock = arrival - (jbe.dwPlayoutDelay == 1 ? interval : 2 * uint64_t(interval));
        jbe.bPrefill = 0;
        jbe.iFramesDue = 0;
        jbe.iTimeAccu = 0;
        jbe.tLastPlayed = tRtpPacketInfo{};
    }
    adapt(stream);
    jbe.iTimeAccu += int32_t(uint32_t(arrival - jbe.qwPlayoutClock));
    // Between two arrivals of a steady stream 0 to 2 packets fall due:
    // counted by comparisons, not divided, but for a gap.
    int32_t step = int32_t(interval);
    int32_t accu = jbe.iTimeAccu;
    jbe.iFramesDue = accu < 3 * step ? int32_t(accu >= step) + int32_t(accu >= 2 * step) : accu / step;
    jbe.iTimeAccu = accu - jbe.iFramesDue * step;
    if (jbe.iFramesDue > 0)
        play_out(stream);
    jbe.qwPlayoutClock = arrival;
    if (voip_jbe_check_late(stream, pkt, &jbe.tLastPlayed) != 0)
        return;
    if (jbe.buffer.count >= jbe.dwBufferSizePkts) {
        voip_jbe_buffer_full(stream, pkt);
        return;
    }
    insert_ordered(jbe, pkt);
}

int voip_jbe_check_late(int stream, const tRtpPacketInfo* pkt, const tRtpPacketInfo* last_played)
{
    // A cleared record: nothing has been played out yet.
    if (last_played->qwArrivalUsec == 0 || !ts_before(pkt->dwTimestamp, last_played->dwTimestamp))
        return 0;
    ++a1VoipStats[stream].dwLate;
    ++a1VoipStats[stream].dwLateTotal;
    return -1;
}

int voip_jbe_buffer_full(int stream, const tRtpPacketInfo* pkt)
{
    tJbeState& jbe = a1JbeState[stream];
    tVoipStats& s = a1VoipStats[stream];
    tJbeBuffer& b = jbe.buffer;
    for (uint32_t i = 1; i < b.count; ++i) {
        const tRtpPacketInfo& older = b.at(i - 1);
        const tRtpPacketInfo& newer = b.at(i);
        bool gap = newer.wSeqNum != uint16_t(older.wSeqNum + 1);
        if (gap && !ts_before(newer.dwTimestamp, pkt->dwTimestamp)) {
            --b.count; // the newest goes
            insert_ordered(jbe, pkt);
            ++s.dwEarly;
            ++s.dwEarlyTotal;
            return 0;
        }
    }
    ++s.dwDiscarded;
    ++s.dwDiscardedTotal;
    jbe.bAdaptRequest = 1;
    return -1;
}

void voip_jbe_buffer_level_history(int stream)
{
    tJbeState& jbe = a1JbeState[stream];
    jbe.levelHistory.add(uint8_t(jbe.buffer.count));
}

uint16_t voip_jbe_mean_buffer_level(int stream)
{
    const tVoipHistory<uint8_t, MAX_LEVEL_HISTORY>& history = a1JbeState[stream].levelHistory;
    if (history.count == 0)
        return 0;
    int16_t sum = 0;
    for (int i = 0; i < history.count; ++i)
        sum = int16_t(sum + history.values[i]);
    return uint16_t(sum / history.count);
}

void voip_jbe_max_IATD_history(int stream)
{
    a1JbeState[stream].maxIatHistory.add(a1VoipStats[stream].dwMaxIat);
}

uint32_t voip_jbe_max_IATD(int stream)
{
    const tVoipHistory<uint32_t, MAX_IAT_HISTORY>& history = a1JbeState[stream].maxIatHistory;
    int32_t largest = 0;
    for (int i = 0; i < history.count; ++i)
        if (int32_t(history.values[i]) > largest)
            largest = int32_t(history.values[i]);
    return uint32_t(largest);
}

void voip_jbe_adapt(int stream) { adapt(stream); }

void voip_jbe_free(int stream)
{
    tJbeState& jbe = a1JbeState[stream];
    free(jbe.buffer.pkts);
    jbe.buffer = tJbeBuffer{};
    jbe.levelHistory.clear();
    jbe.maxIatHistory.clear();
}
