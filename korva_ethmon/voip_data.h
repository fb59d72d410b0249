// The VoIP module's records, shared by its parts (frame filter, interval
// statistics, jitter-buffer emulation, result message) and its tests.
#pragma once

#include "adt_timer.h"
#include "ethmon_params.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

constexpr int MAX_NOF_STREAMS = 1;
// Room for an interval at the highest packet rate that the emulation takes
// (1000 packets a second), with a tenth more for an interval that a late
// tick stretches.
constexpr uint16_t MAX_NOF_PKTS_PER_STREAM = 1100;
constexpr int MAX_RECENT_SEQ_NUMS = 21;
constexpr int MAX_LEVEL_HISTORY = 50;
constexpr int MAX_IAT_HISTORY = 100;

// The last N values in a fixed ring: adding to a full history overwrites
// its oldest value. values[0 .. count - 1] are the entries, in no order
// that its users need (sums, maxima, membership).
template <typename T, int N>
struct tVoipHistory {
    T values[N];
    int count;
    int next; // where the next value goes

    void clear()
    {
        count = 0;
        next = 0;
    }
    void add(T value)
    {
        values[next] = value;
        next = next + 1 == N ? 0 : next + 1;
        if (count < N)
            ++count;
    }
};

// The most recently accepted sequence numbers: the ring of the last
// MAX_RECENT_SEQ_NUMS and a bit for every sequence number beside it, set
// while the number is in the ring, so that the duplicate check of every
// packet is one lookup. The ring holds no number twice (a number found in
// it is not added again), so a bit stands for exactly one entry.
struct tVoipRecentSeqNums {
    tVoipHistory<uint16_t, MAX_RECENT_SEQ_NUMS> ring;
    uint64_t held[65536 / 64];

    bool holds(uint16_t seq) const { return (held[seq >> 6] >> (seq & 63)) & 1; }
    void add(uint16_t seq)
    {
        if (ring.count == MAX_RECENT_SEQ_NUMS)
            drop(ring.values[ring.next]); // the oldest, overwritten now
        ring.add(seq);
        held[seq >> 6] |= uint64_t(1) << (seq & 63);
    }
    void clear()
    {
        for (int i = 0; i < ring.count; ++i)
            drop(ring.values[i]);
        ring.clear();
    }

private:
    void drop(uint16_t seq) { held[seq >> 6] &= ~(uint64_t(1) << (seq & 63)); }
};

struct tRtpPacketInfo {
    uint16_t wIpId;
    uint16_t wSeqNum;
    uint32_t dwTimestamp;
    uint32_t dwSsrc;
    uint8_t bPayloadType;
    uint64_t qwArrivalUsec; // capture time
    uint16_t wPayloadLen;   // UDP length less the UDP and the fixed RTP header
};

struct tIntervalBuffer {
    uint16_t wCount;
    uint8_t bRtpEvent; // a packet of the event payload type was stored
    tRtpPacketInfo a1Pkt[MAX_NOF_PKTS_PER_STREAM];
};

struct tVoipStats {
    // stream
    uint8_t bNoStream;
    uint16_t wAcceptedPkts; // interval: packets that were not duplicates
    uint16_t wPlayedPkts;   // interval: frames due at playout
    uint16_t wLastSeqNum;   // interval: the last accepted packet's
    // rate, found once
    uint32_t dwPktRate;     // packets per second
    uint32_t dwPktInterval; // µs
    // duplicates
    uint32_t dwDuplicates;
    uint32_t dwDuplicatesTotal;
    tVoipRecentSeqNums recentSeqNums;
    // volume
    uint32_t dwFrameBytes;
    uint32_t dwPayloadBytes;
    // inter-arrival, µs
    uint32_t dwMinIat;
    uint32_t dwMaxIat;
    int32_t iDriftSum; // kept for the run
    uint32_t dwDevSum; // replaced by its mean at the end of the interval
    uint32_t dwMinDev;
    uint32_t dwMaxDev;
    // RFC 3550 interarrival jitter
    uint32_t dwJ; // 1/16 ms
    uint32_t dwMinJ;
    uint32_t dwMaxJ;
    uint32_t dwJitter; // ms
    int16_t sLastArrivalDiff;
    int16_t sLastTsDiff;
    const tRtpPacketInfo* pPrevPkt;
    // loss
    uint16_t wFirstSeq;
    uint16_t wHighestSeq;   // interval: highest accepted sequence number
    uint8_t bHighestValid;
    int32_t iRawLost;
    uint32_t dwLost;
    uint32_t dwLossPercent;
    uint32_t dwLostTotal;
    tRtpPacketInfo tLastAccepted;
    uint8_t bLastAcceptedValid;
    // The highest sequence number up to the previous interval's end.
    uint16_t wPrevHighestSeq;
    uint8_t bPrevValid;
    // emulation results
    uint32_t dwLate, dwLateTotal;
    uint32_t dwEarly, dwEarlyTotal;
    uint32_t dwDiscarded, dwDiscardedTotal;
    uint32_t dwIncrements, dwIncrementsTotal;
    uint32_t dwDecrements, dwDecrementsTotal;
    // overall
    uint32_t dwOAll;
    uint32_t dwOAllTotal;
};

// The jitter buffer: packet records in timestamp order in a ring, entry 0
// the oldest (next to play). Its room doubles when a packet finds it full,
// so that the steady state allocates nothing; it is kept across set-ups and
// freed with the module.
struct tJbeBuffer {
    tRtpPacketInfo* pkts; // none until the first set-up
    uint32_t room;        // a power of two
    uint32_t head;        // index of entry 0 in pkts
    uint32_t count;

    tRtpPacketInfo& at(uint32_t i) { return pkts[(head + i) & (room - 1)]; }
};

struct tJbeState {
    uint8_t bReinit;
    uint8_t bPrefill;
    tJbeBuffer buffer;
    uint32_t dwPlayoutDelay; // packets
    uint32_t dwMinPlayoutDelay;
    uint32_t dwMaxPlayoutDelay;
    uint32_t dwBufferSizeMs;
    uint32_t dwBufferSizePkts;
    int32_t iFramesDue;
    int32_t iTimeAccu; // µs not yet turned into played packets
    uint64_t qwPlayoutClock; // µs
    uint8_t bAdaptRequest;
    uint32_t dwPktsSinceAdapt;
    tVoipHistory<uint8_t, MAX_LEVEL_HISTORY> levelHistory;
    tRtpPacketInfo tLastPlayed; // arrival time 0 before the first playout
    tVoipHistory<uint32_t, MAX_IAT_HISTORY> maxIatHistory; // µs
    // Run totals of where the packets went that the emulation took out of
    // its buffer: played out, or dropped by a set-up.
    uint32_t dwPlayedOut;
    uint32_t dwFreedAtInit;
};

struct tVoipModule {
    tEthmonParams* params;
    int link_type;
    pthread_t calc_thread; // 0 when none
    std::atomic<uint8_t> calc_ready;
    uint8_t calc_stop; // under calc_mutex
    pthread_mutex_t* calc_mutex;
    pthread_cond_t* calc_cond;
    pthread_mutex_t* buffer_lock; // the fill index and the buffer being filled
    tAdtTimer* timer;
    uint8_t fill_index;
    uint8_t calc_index;
    tIntervalBuffer a1Buffer[2];
};

// A stream's records are entries of arrays of MAX_NOF_STREAMS: a number
// outside them is the caller's fault (the sanitizer build reports it). Said
// to the compiler where a packet's steps begin, it finds a stream's records
// without arithmetic on the number for every packet.
inline void voip_stream_in_range(int stream)
{
    if (stream < 0 || stream >= MAX_NOF_STREAMS)
        __builtin_unreachable();
}

extern tVoipModule voip_module;
extern tVoipStats a1VoipStats[MAX_NOF_STREAMS];
extern tJbeState a1JbeState[MAX_NOF_STREAMS];

// The steps of one closed interval (the calculation buffer).
int voip_check_no_stream(int stream);
int voip_get_TMC(int stream);
int voip_check_duplicate(int stream, const tRtpPacketInfo* pkt, uint8_t reset);
void voip_calc_jitter(int stream, const tRtpPacketInfo* pkt, uint8_t reset);
void voip_calc_lost(int stream, uint8_t reset);
void voip_reset_interval_stats(int stream);
void voip_send_result(int stream);
// The whole work of the statistics thread for the interval in the
// calculation buffer; 0 when a message 198 was sent.
int voip_calc_interval(int stream);

// Flips the buffer being filled (under the buffer lock).
void voip_swap_fill_buffer();
// A run starts from cleared statistics, emulation and buffers.
void voip_clear_run_state();

// Jitter-buffer emulation.
void voip_jbe(int stream, const tRtpPacketInfo* pkt);
int voip_jbe_check_late(int stream, const tRtpPacketInfo* pkt, const tRtpPacketInfo* last_played);
int voip_jbe_buffer_full(int stream, const tRtpPacketInfo* pkt);
void voip_jbe_adapt(int stream);
void voip_jbe_buffer_level_history(int stream);
uint16_t voip_jbe_mean_buffer_level(int stream);
void voip_jbe_max_IATD_history(int stream);
uint32_t voip_jbe_max_IATD(int stream);
int voip_compare_timestamps(const void* first, const void* second);
// Frees the emulation's lists.
void voip_jbe_free(int stream);

// RTP timestamps and sequence numbers wrap: they compare by serial-number
// arithmetic.
inline bool ts_before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }
inline bool seq_after(uint16_t a, uint16_t b) { return int16_t(uint16_t(a - b)) > 0; }
