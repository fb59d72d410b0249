// The measurement of one closed interval (statistics thread): packet rate,
// duplicates, inter-arrival times, RFC 3550 jitter and loss.
#include "ethmon_print.h"
#include "voip_data.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

tVoipStats a1VoipStats[MAX_NOF_STREAMS];

namespace {

const tIntervalBuffer& calc_buffer() { return voip_module.a1Buffer[voip_module.calc_index]; }

void reset_jitter_state(tVoipStats& s)
{
    s.pPrevPkt = nullptr;
    s.dwMinJ = UINT32_MAX;
    s.dwMinDev = UINT32_MAX;
    s.dwMinIat = UINT32_MAX;
    s.dwMaxJ = 0;
    s.dwMaxDev = 0;
    s.dwMaxIat = 0;
    s.dwDevSum = 0;
    s.dwJ = 0;
    s.dwJitter = 0;
    s.sLastArrivalDiff = 0;
    s.sLastTsDiff = 0;
}

// The steps of every packet of an interval, inline in the interval's loop.
// A packet's fields are read before any figure is written: a write to the
// figures could otherwise stand, for the compiler, for one to the packet.

// False for a sequence number among the recent ones; else it becomes one.
inline bool take_unless_duplicate(tVoipRecentSeqNums& recent, uint16_t seq)
{
    if (recent.holds(seq))
        return false;
    recent.add(seq);
    return true;
}

inline void add_jitter_sample(tVoipStats& s, const tRtpPacketInfo* pkt)
{
    uint64_t arrival = pkt->qwArrivalUsec;
    uint32_t timestamp = pkt->dwTimestamp;
    if (const tRtpPacketInfo* prev = s.pPrevPkt) {
        uint64_t prev_arrival = prev->qwArrivalUsec;
        uint32_t prev_timestamp = prev->dwTimestamp;
        uint32_t iat = uint32_t(arrival - prev_arrival);
        // Extremes by selection, not by branches: a jittery stream would
        // make them go the wrong way often.
        s.dwMinIat = std::min(s.dwMinIat, iat);
        s.dwMaxIat = std::max(s.dwMaxIat, iat);
        int32_t deviation = int32_t(iat - s.dwPktInterval);
        s.iDriftSum += deviation;
        uint32_t abs_dev = uint32_t(std::abs(int64_t(deviation)));
        s.dwDevSum += abs_dev;
        s.dwMinDev = std::min(s.dwMinDev, abs_dev);
        s.dwMaxDev = std::max(s.dwMaxDev, abs_dev);
        // Arrival in whole milliseconds, the timestamp step divided by 8
        // whatever the sampling rate: milliseconds at 8 kHz.
        s.sLastArrivalDiff = int16_t(uint16_t(arrival / 1000 - prev_arrival / 1000));
        s.sLastTsDiff = int16_t(uint16_t(timestamp / 8 - prev_timestamp / 8));
        int32_t d = int32_t(s.sLastArrivalDiff) - int32_t(s.sLastTsDiff);
        s.dwJ = s.dwJ + uint32_t(std::abs(d)) - ((s.dwJ + 8) >> 4);
        s.dwMinJ = std::min(s.dwMinJ, s.dwJ);
        s.dwMaxJ = std::max(s.dwMaxJ, s.dwJ);
        s.dwJitter = (s.dwJ + 8) >> 4;
    }
    s.pPrevPkt = pkt;
}

} // namespace

int voip_check_no_stream(int stream)
{
    const tIntervalBuffer& buffer = calc_buffer();
    a1VoipStats[stream].bNoStream = buffer.wCount < 2 || buffer.bRtpEvent;
    return a1VoipStats[stream].bNoStream ? -1 : 0;
}

int voip_get_TMC(int stream)
{
    tVoipStats& s = a1VoipStats[stream];
    const tIntervalBuffer& buffer = calc_buffer();
    uint32_t sampling = uint32_t(voip_module.params->iSamplingRate);
    for (int i = 0; i + 1 < buffer.wCount && s.dwPktRate == 0; ++i) {
        const tRtpPacketInfo& a = buffer.a1Pkt[i];
        const tRtpPacketInfo& b = buffer.a1Pkt[i + 1];
        uint32_t step = b.dwTimestamp - a.dwTimestamp;
        if (b.wSeqNum == uint16_t(a.wSeqNum + 1) && step != 0) {
            s.dwPktRate = sampling / step;
            break;
        }
    }
    if (s.dwPktRate == 0) {
        ETHMON_ERROR("could not calculate TMC");
        return -1;
    }
    // Above 1000 packets a second this is 0, and the emulation stays out.
    s.dwPktInterval = (1000 / s.dwPktRate) * 1000;
    return 0;
}

int voip_check_duplicate(int stream, const tRtpPacketInfo* pkt, uint8_t reset)
{
    tVoipRecentSeqNums& recent = a1VoipStats[stream].recentSeqNums;
    if (reset) {
        recent.clear();
        return 0;
    }
    return take_unless_duplicate(recent, pkt->wSeqNum) ? 0 : -1;
}

void voip_calc_jitter(int stream, const tRtpPacketInfo* pkt, uint8_t reset)
{
    tVoipStats& s = a1VoipStats[stream];
    if (reset)
        reset_jitter_state(s);
    else
        add_jitter_sample(s, pkt);
}

void voip_calc_lost(int stream, uint8_t reset)
{
    tVoipStats& s = a1VoipStats[stream];
    if (reset) {
        s.bLastAcceptedValid = 0;
        s.bPrevValid = 0;
        return;
    }
    if (!s.bHighestValid)
        return;
    // Sequence numbers wrap at 65536: the distance is taken by serial-number
    // arithmetic, so a wrap inside the interval or at its start counts no
    // loss of its own. Duplicates are no packets of the stream.
    int32_t lost;
    if (s.bPrevValid)
        lost = int32_t(int16_t(uint16_t(s.wHighestSeq - s.wPrevHighestSeq))) - s.wAcceptedPkts;
    else
        lost = int32_t(int16_t(uint16_t(s.wHighestSeq - s.wFirstSeq))) + 1 - s.wAcceptedPkts;
    s.iRawLost = lost;
    if (lost > 0) {
        s.dwLost = uint32_t(lost);
        s.dwLostTotal += uint32_t(lost);
        // Of the packets the interval should have held.
        uint32_t expected = uint32_t(lost) + s.wAcceptedPkts;
        s.dwLossPercent = s.dwLost * 100 / expected;
    }
    if (!s.bPrevValid || seq_after(s.wHighestSeq, s.wPrevHighestSeq))
        s.wPrevHighestSeq = s.wHighestSeq;
    s.bPrevValid = 1;
}

void voip_reset_interval_stats(int stream)
{
    tVoipStats& s = a1VoipStats[stream];
    s.dwFrameBytes = 0;
    s.dwPayloadBytes = 0;
    s.dwLost = 0;
    s.dwLossPercent = 0;
    s.dwDiscarded = 0;
    s.dwEarly = 0;
    s.dwLate = 0;
    s.dwDuplicates = 0;
    s.dwOAll = 0;
    s.wLastSeqNum = 0;
    s.dwIncrements = 0;
    s.dwDecrements = 0;
    s.wPlayedPkts = 0;
    s.wAcceptedPkts = 0;
    s.bHighestValid = 0;
}

int voip_calc_interval(int stream)
{
    voip_stream_in_range(stream);
    tVoipStats& s = a1VoipStats[stream];
    voip_reset_interval_stats(stream);
    s.iRawLost = 0;
    if (voip_check_no_stream(stream) != 0) {
        a1JbeState[stream].bReinit = 1;
        voip_check_duplicate(stream, nullptr, 1);
        voip_calc_jitter(stream, nullptr, 1);
        voip_calc_lost(stream, 1);
        voip_send_result(stream);
        return 0;
    }
    if (s.dwPktRate == 0 && voip_get_TMC(stream) != 0)
        return -1;
    voip_calc_jitter(stream, nullptr, 1);
    const tIntervalBuffer& buffer = calc_buffer();
    const tRtpPacketInfo* last_accepted = nullptr;
    for (int i = 0; i < buffer.wCount; ++i) {
        const tRtpPacketInfo* pkt = &buffer.a1Pkt[i];
        if (!take_unless_duplicate(s.recentSeqNums, pkt->wSeqNum)) {
            ++s.dwDuplicates;
            ++s.dwDuplicatesTotal;
            continue;
        }
        ++s.wAcceptedPkts;
        s.dwFrameBytes += pkt->wPayloadLen + 54u;
        s.dwPayloadBytes += pkt->wPayloadLen;
        if (!s.bHighestValid) {
            s.wFirstSeq = s.wHighestSeq = pkt->wSeqNum;
            s.bHighestValid = 1;
        } else if (seq_after(pkt->wSeqNum, s.wHighestSeq)) {
            s.wHighestSeq = pkt->wSeqNum;
        }
        add_jitter_sample(s, pkt);
        // Payload type 4 (G.723) is measured but not played; nor is a
        // stream above 1000 packets a second.
        if (pkt->bPayloadType != 4 && s.dwPktInterval >= 1000)
            voip_jbe(stream, pkt);
        last_accepted = pkt;
    }
    // Copied once: only the interval's last accepted record is kept.
    if (last_accepted != nullptr) {
        s.tLastAccepted = *last_accepted;
        s.bLastAcceptedValid = 1;
    }
    if (s.wAcceptedPkts > 0)
        s.dwDevSum /= s.wAcceptedPkts;
    voip_calc_lost(stream, 0);
    if (s.bLastAcceptedValid)
        s.wLastSeqNum = s.tLastAccepted.wSeqNum;
    s.dwOAll = s.dwLost + s.dwLate + s.dwEarly + s.dwDiscarded + s.dwIncrements + s.dwDecrements;
    s.dwOAllTotal += s.dwOAll;
    voip_send_result(stream);
    return 0;
}
