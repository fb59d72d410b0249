// Jitter-buffer emulation: packets enter a buffer ordered by RTP timestamp
// and are played out at the packet rate, driven by their arrival times;
// late, early and discarded packets and the changes of playout delay are
// counted for message 198.
#include "ethmon_print.h"
#include "voip_data.h"

#include <cstdlib>

tJbeState a1JbeState[MAX_NOF_STREAMS];

namespace {

int buffer_length(tJbeState& jbe)
{
    return adt_ddllist_liststate(&jbe.pBuffer) == ADT_DDLLIST_LISTSTATE_NOLIST ? 0 : adt_ddllist_length(&jbe.pBuffer);
}

void insert_ordered(tJbeState& jbe, const tRtpPacketInfo* pkt)
{
    adt_ddllist_insertordered(&jbe.pBuffer, pkt, sizeof(*pkt), voip_compare_timestamps);
}

// Adds a value as the newest entry of a history, dropping the oldest
// beyond the limit.
void add_to_history(tAdtDdllist** history, const void* value, int32_t size, int limit)
{
    switch (adt_ddllist_liststate(history)) {
    case ADT_DDLLIST_LISTSTATE_NOLIST:
        if (adt_ddllist_new(history) != ADT_DDLLIST_OK)
            return;
        break;
    case ADT_DDLLIST_LISTSTATE_EMPTYLIST:
        ETHMON_WARNING("unknown case");
        break;
    default:
        adt_ddllist_first(history);
        break;
    }
    adt_ddllist_insertbefore(history, value, size);
    if (adt_ddllist_length(history) > limit)
        adt_ddllist_pop(history);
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
    switch (adt_ddllist_liststate(&jbe.pBuffer)) {
    case ADT_DDLLIST_LISTSTATE_ELEMENTS:
        jbe.dwFreedAtInit += uint32_t(adt_ddllist_length(&jbe.pBuffer));
        adt_ddllist_free(&jbe.pBuffer);
        adt_ddllist_new(&jbe.pBuffer);
        break;
    case ADT_DDLLIST_LISTSTATE_NOLIST:
        adt_ddllist_new(&jbe.pBuffer);
        break;
    default:
        ETHMON_WARNING("unknown case");
        break;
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

void play_out(int stream)
{
    tJbeState& jbe = a1JbeState[stream];
    a1VoipStats[stream].wPlayedPkts = uint16_t(a1VoipStats[stream].wPlayedPkts + jbe.iFramesDue);
    for (int32_t i = 0; i < jbe.iFramesDue; ++i) {
        if (buffer_length(jbe) == 0) {
            jbe.bAdaptRequest = 1;
            return;
        }
        adt_ddllist_last(&jbe.pBuffer);
        if (i == jbe.iFramesDue - 1)
            jbe.tLastPlayed = *static_cast<const tRtpPacketInfo*>(adt_ddllist_value(&jbe.pBuffer));
        adt_ddllist_pop(&jbe.pBuffer);
        ++jbe.dwPlayedOut;
    }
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
    tJbeState& jbe = a1JbeState[stream];
    uint32_t interval = a1VoipStats[stream].dwPktInterval;
    if (jbe.bReinit == 1)
        set_up(stream);
    if (jbe.bPrefill == 1) {
        if (uint32_t(buffer_length(jbe)) <= jbe.dwPlayoutDelay) {
            voip_jbe_adapt(stream);
            insert_ordered(jbe, pkt);
            return;
        }
        jbe.qwPlayoutClock = pkt->qwArrivalUsec - (jbe.dwPlayoutDelay == 1 ? interval : 2 * uint64_t(interval));
        jbe.bPrefill = 0;
        jbe.iFramesDue = 0;
        jbe.iTimeAccu = 0;
        jbe.tLastPlayed = tRtpPacketInfo{};
    }
    voip_jbe_adapt(stream);
    jbe.iTimeAccu += int32_t(uint32_t(pkt->qwArrivalUsec - jbe.qwPlayoutClock));
    jbe.iFramesDue = jbe.iTimeAccu >= 1 ? jbe.iTimeAccu / int32_t(interval) : 0;
    jbe.iTimeAccu -= jbe.iFramesDue * int32_t(interval);
    if (jbe.iFramesDue > 0)
        play_out(stream);
    jbe.qwPlayoutClock = pkt->qwArrivalUsec;
    if (voip_jbe_check_late(stream, pkt, &jbe.tLastPlayed) != 0)
        return;
    if (uint32_t(buffer_length(jbe)) >= jbe.dwBufferSizePkts) {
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
    adt_ddllist_last(&jbe.pBuffer);
    const tRtpPacketInfo* older = static_cast<const tRtpPacketInfo*>(adt_ddllist_value(&jbe.pBuffer));
    while (adt_ddllist_prev(&jbe.pBuffer) == ADT_DDLLIST_OK) {
        const tRtpPacketInfo* newer = static_cast<const tRtpPacketInfo*>(adt_ddllist_value(&jbe.pBuffer));
        bool gap = newer->wSeqNum != uint16_t(older->wSeqNum + 1);
        if (gap && !ts_before(newer->dwTimestamp, pkt->dwTimestamp)) {
            adt_ddllist_first(&jbe.pBuffer);
            adt_ddllist_delete(&jbe.pBuffer);
            insert_ordered(jbe, pkt);
            ++s.dwEarly;
            ++s.dwEarlyTotal;
            return 0;
        }
        older = newer;
    }
    ++s.dwDiscarded;
    ++s.dwDiscardedTotal;
    jbe.bAdaptRequest = 1;
    return -1;
}

void voip_jbe_buffer_level_history(int stream)
{
    tJbeState& jbe = a1JbeState[stream];
    uint8_t level = uint8_t(buffer_length(jbe));
    add_to_history(&jbe.pLevelHistory, &level, sizeof(level), MAX_LEVEL_HISTORY);
}

uint16_t voip_jbe_mean_buffer_level(int stream)
{
    tAdtDdllist** history = &a1JbeState[stream].pLevelHistory;
    if (adt_ddllist_liststate(history) != ADT_DDLLIST_LISTSTATE_ELEMENTS)
        return 0;
    int16_t sum = 0;
    adt_ddllist_first(history);
    do {
        sum = int16_t(sum + *static_cast<const uint8_t*>(adt_ddllist_value(history)));
    } while (adt_ddllist_next(history) == ADT_DDLLIST_OK);
    return uint16_t(sum / adt_ddllist_length(history));
}

void voip_jbe_max_IATD_history(int stream)
{
    uint32_t max_iat = a1VoipStats[stream].dwMaxIat;
    add_to_history(&a1JbeState[stream].pMaxIatHistory, &max_iat, sizeof(max_iat), MAX_IAT_HISTORY);
}

uint32_t voip_jbe_max_IATD(int stream)
{
    tAdtDdllist** history = &a1JbeState[stream].pMaxIatHistory;
    if (adt_ddllist_liststate(history) != ADT_DDLLIST_LISTSTATE_ELEMENTS)
        return 0;
    int32_t largest = 0;
    adt_ddllist_first(history);
    do {
        int32_t entry = *static_cast<const int32_t*>(adt_ddllist_value(history));
        if (entry > largest)
            largest = entry;
    } while (adt_ddllist_next(history) == ADT_DDLLIST_OK);
    return uint32_t(largest);
}

void voip_jbe_adapt(int stream)
{
    tJbeState& jbe = a1JbeState[stream];
    tVoipStats& s = a1VoipStats[stream];
    tEthmonParams* params = voip_module.params;
    uint32_t interval = s.dwPktInterval;
    bool adaptive = params->iJitterAdaption == 1;
    ++jbe.dwPktsSinceAdapt;
    voip_jbe_buffer_level_history(stream);
    if (adaptive)
        voip_jbe_max_IATD_history(stream);
    if (jbe.dwPktsSinceAdapt % 1000 != 0 && !jbe.bAdaptRequest)
        return;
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

void voip_jbe_free(int stream)
{
    tJbeState& jbe = a1JbeState[stream];
    if (jbe.pBuffer != nullptr)
        adt_ddllist_free(&jbe.pBuffer);
    if (jbe.pLevelHistory != nullptr)
        adt_ddllist_free(&jbe.pLevelHistory);
    if (jbe.pMaxIatHistory != nullptr)
        adt_ddllist_free(&jbe.pMaxIatHistory);
}
