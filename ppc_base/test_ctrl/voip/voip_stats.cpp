// The figures of a VoIP call: the voice program's RTP statistics (197) and
// call summary (136), the emulator's interval results (198), the receiver
// report figures for the voice program (203), and the voice quality of each
// interval and of the whole call from the E-model (195). Ratios are taken in
// single precision and truncated, as the controller's figures are.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"

#include "byte_order.h"
#include "emodel.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>

namespace {

// As a minimum, either marker lies above the values it stands in for, so the first real value
// replaces it by plain comparison; a maximum has to be tested for the marker.
constexpr uint16_t NO_VALUE = 0xFFFF;        // voice program's figures
constexpr uint16_t NO_EMULATOR_VALUE = 0xFFFE; // emulator's figures
constexpr uint8_t NO_QUALITY = 0xFE;
constexpr uint8_t REPORT_INTERVALS = 5;
// A loss percentage above this is rated as if it were this, so 35 percent is rated as 20.
constexpr float MAX_PPL = 20.0f;

// 197, both ways.
constexpr size_t RTP_X = 0;
constexpr size_t RTP_Y = 2;
constexpr size_t RTP_ROUND_TRIP = 4;
constexpr size_t RTP_X_FIGURES = 6;
constexpr size_t RTP_Y_FIGURES = 12;
// This 32-bit value sits between two runs of 16-bit fields, which is why the byte order is turned
// in two loops with a separate step between them.
constexpr size_t RTP_PASSED_U32 = 18;
constexpr size_t RTP_ROUND_TRIP_FIGURES = 22;
constexpr size_t RTP_LEN = 28;

// 198 (korva_ethmon).
constexpr size_t JBE_LOST = 12;
// This count includes the lost packets at JBE_LOST; the difference of the two is what the buffer
// events are summed from.
constexpr size_t JBE_OVERALL = 16;
constexpr size_t JBE_PACKETS = 24;
constexpr size_t JBE_JITTER = 26;
constexpr size_t JBE_LAST_SEQ = 30;
constexpr size_t JBE_MEAN_DELAY = 32;
constexpr size_t JBE_LEN = 34;

// 136 from the voice program.
constexpr size_t SUMMARY_CODEC = 2;
constexpr size_t SUMMARY_PACKETS = 9;
constexpr size_t SUMMARY_VALUE_2 = 13;
constexpr size_t SUMMARY_VALUE_3 = 37;
// Used both as the least length taken from the voice program and as the length sent to the
// controller; the last value fills bytes 37 to 40.
constexpr uint16_t SUMMARY_LEN = 41;

constexpr uint16_t RATES_LEN = 11;
constexpr uint16_t QUALITY_LEN = 7;

tVoipArea& voip() { return pTestCtrlData->family.voip; }

// The largest figure below the two "none" markers 0xFFFE and 0xFFFF.
constexpr uint16_t RATIO_MAX = 0xFFFD;

// Figures from outside can make a ratio that no 16-bit field holds: it is
// kept at the largest figure, never converted out of range.
uint16_t ratio16(float dividend, float divisor)
{
    float ratio = dividend / divisor;
    // Written as a negated comparison so that 0/0, which is not a number, also ends here as 0. A
    // positive dividend over 0 is infinite and ends at RATIO_MAX.
    if (!(ratio >= 0.0f))
        return 0;
    return ratio < float(RATIO_MAX) ? uint16_t(ratio) : RATIO_MAX;
}

void update_range(uint16_t value, uint16_t none, uint16_t* minimum, uint16_t* maximum)
{
    // Starting from the marker, the values 30 and then 10 give 30/30 and then a minimum of 10 with
    // the maximum still 30.
    if (*maximum == none || *maximum < value)
        *maximum = value;
    if (value < *minimum)
        *minimum = value;
}

void put_figures(uint8_t* at, uint16_t average, uint16_t minimum, uint16_t maximum)
{
    // Written big-endian although the controller gets little-endian: the swap loops at the end of
    // the statistics handler turn these figures together with the received fields.
    put_be16(at, average);
    put_be16(at + 2, minimum);
    put_be16(at + 4, maximum);
}

// A value of the voice program's report, averaged over all reports.
void take_statistic(tVoipStatistic* stat, uint16_t value, uint8_t* figures)
{
    stat->last = value;
    update_range(value, NO_VALUE, &stat->minimum, &stat->maximum);
    stat->sum += value;
    // report_count must already include this report, or the first one would divide by 0. Values 10
    // and 15 average to 12.
    stat->average = ratio16(float(stat->sum), float(voip().report_count));
    put_figures(figures, stat->average, stat->minimum, stat->maximum);
}

void reset_statistic(tVoipStatistic* stat) { *stat = {0, NO_VALUE, NO_VALUE, NO_VALUE, NO_VALUE}; }

// Turns the field in place, 12 34 becoming 34 12; the whole value is read before the first byte is
// overwritten. A second pass would undo the first.
void swap16_at(uint8_t* body, size_t offset) { put_le16(body + offset, get_be16(body + offset)); }

// A codec outside the E-model's table cannot be rated: the quality figures
// keep what they had.
bool load_emodel(uint16_t round_trip_ms, float ppl)
{
    // The model keeps its inputs between calls, so each rating starts from the defaults, and
    // compute_r() must follow the load whose result is wanted.
    set_default_values();
    if (emodel_set_codec(voip().codec) != 0) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): codec %u is not rated", __func__,
                     voip().codec);
        return false;
    }
    // in_use is the mean delay of the latest interval, so the interval handler has to store it
    // before it rates the interval.
    emodel_set_delay(round_trip_ms, tJitterBufferCfg.in_use);
    emodel_set_ppl(ppl > MAX_PPL ? MAX_PPL : ppl);
    return true;
}

float clamped_r()
{
    float r = compute_r();
    // R ends in an unsigned byte, which cannot hold a negative value.
    return r < 0 ? 0 : r;
}

// One decimal is kept and the rest cut off: a MOS of 4.37 is sent as 43.
uint8_t mos10(float r) { return uint8_t(compute_mos(r) * 10); }

void send_msg_jbe_rates()
{
    tMsg* msg = create_msg(MSG_JBE_RATES, RATES_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    uint8_t* body = msg_body(msg);
    body[0] = voip().fraction_lost;
    // The voice program gets its figures big-endian, unlike the messages built here for the
    // controller.
    put_be32(body + 1, voip().report_jitter);
    put_be32(body + 5, voip().cumulative_lost);
    put_be16(body + 9, voip().last_sequence_number);
    send_to_outside_program(EXT_VOIP_PROCESS, &msg);
}

// The receiver report figures of the intervals since the last report; a
// late interval count (the countdown ran below 0) widens the jitter's window.
void report_rates()
{
    tVoipArea& v = voip();
    uint32_t extra = 0;
    if (v.report_countdown > REPORT_INTERVALS) {
        // The countdown is unsigned, so below 0 it wraps: 254 means two intervals too many, and
        // the jitter is then averaged over 7 intervals instead of 5.
        extra = 256u - v.report_countdown;
        v.report_countdown = 0;
    }
    if (v.report_countdown != 0)
        return;
    uint32_t window = v.window_lost + v.window_packets;
    // The loss is a fraction in 256ths: 5 lost and 95 received give 12.8, sent as 12. A window
    // with neither lost nor received packets reports 0 instead of dividing by 0.
    v.fraction_lost = window == 0 ? 0 : uint8_t(uint32_t(float(v.window_lost) * 256.0f / float(window)));
    // The factor is applied before the cut, so the fraction of the average still counts: a sum of
    // 32 over 5 intervals gives 51, not 48.
    v.report_jitter = uint32_t(float(v.window_jitter) / float(extra + REPORT_INTERVALS) * 8.0f);
    send_msg_jbe_rates();
    v.report_countdown = REPORT_INTERVALS;
    v.window_lost = 0;
    v.window_packets = 0;
    v.window_jitter = 0;
}

void evaluate_voip_interval(uint16_t packets, uint32_t overall)
{
    tVoipArea& v = voip();
    // First rating: no round trip and no loss, which gives the best MOS this codec can reach at
    // the present buffer delay. An unrated codec leaves here with the quality figures untouched.
    if (!load_emodel(0, 0))
        return;
    v.best_case_mos = mos10(clamped_r());
    float ppl = packets == 0 ? 0 : 100.0f * float(overall) / float(packets);
    // The inputs are loaded again because the best-case rating has replaced them. The result needs
    // no check, as the same codec was accepted just before.
    load_emodel(v.round_trip.last == NO_VALUE ? 0 : v.round_trip.last, ppl);
    float r = clamped_r();
    v.interval_r = uint8_t(r);
    v.interval_mos = mos10(r);
    if (v.minimum_mos == NO_QUALITY || v.interval_mos < v.minimum_mos)
        v.minimum_mos = v.interval_mos;
    if (v.maximum_mos == NO_QUALITY || v.maximum_mos < v.interval_mos)
        v.maximum_mos = v.interval_mos;
    // The best case moves with the buffer delay, so a maximum from an earlier interval can be
    // lowered here: 43 becomes 41 once the best case is 41.
    if (v.maximum_mos > v.best_case_mos)
        v.maximum_mos = v.best_case_mos;
}

void send_msg_call_summary()
{
    const tVoipArea& v = voip();
    tMsg* msg = create_msg(MSG_VOIP_CALL_SUMMARY, SUMMARY_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    uint8_t* body = msg_body(msg);
    body[2] = v.codec;
    put_le16(body + 5, v.jitter);
    // Loss rates are in hundredths of a percent; a rate or jitter figure that has no value yet
    // goes out as its marker.
    put_le16(body + 7, v.interval_loss_rate);
    put_le32(body + 9, v.summary_packets);
    put_le32(body + 13, v.summary_value_2);
    put_le16(body + 17, v.jitter_average);
    put_le16(body + 19, v.jitter_minimum);
    put_le16(body + 21, v.jitter_maximum);
    put_le16(body + 23, v.call_loss_rate);
    put_le16(body + 25, v.interval_loss_rate_minimum);
    put_le16(body + 27, v.interval_loss_rate_maximum);
    put_le32(body + 29, v.lost_total);
    put_le32(body + 33, v.buffer_events_total);
    put_le32(body + 37, v.summary_value_3);
    snd_msg_np(DRV_COMM, &msg, 1);
}

} // namespace

// The flags of the call go with its figures. The best-case MOS starts as
// "no value", so that a call that ends before its first interval reports no
// unset byte.
void reset_voip_statistics()
{
    tVoipArea& v = voip();
    // This also clears call_active, finish_pending and the summary flags, so a reset belongs
    // before a call, not within one. The markers must be set after it.
    memset(&v, 0, sizeof v);
    v.jitter = v.jitter_average = v.jitter_minimum = v.jitter_maximum = NO_EMULATOR_VALUE;
    v.interval_loss_rate = v.interval_loss_rate_minimum = v.interval_loss_rate_maximum = NO_EMULATOR_VALUE;
    v.call_loss_rate = NO_EMULATOR_VALUE;
    v.interval_r = v.interval_mos = v.minimum_mos = v.maximum_mos = v.best_case_mos = NO_QUALITY;
    reset_statistic(&v.round_trip);
    reset_statistic(&v.statistic_x);
    reset_statistic(&v.statistic_y);
    // Left at 0, the countdown would wrap at the first interval.
    v.report_countdown = REPORT_INTERVALS;
}

// Stores the values without rating them; the caller decides from its flags whether the call is
// evaluated now or with the next interval. A short message changes nothing and returns false.
bool msg_voip_call_summary_rcvd()
{
    if (!body_holds(SUMMARY_LEN))
        return false;
    const uint8_t* body = msg_body(pTestCtrlMsg);
    tVoipArea& v = voip();
    v.codec = body[SUMMARY_CODEC];
    if (v.codec >= EMODEL_NOF_CODECS)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     TEST_CTRL_SRC " %s(): codec %u is not in the E-model's table; the call is not rated", __func__,
                     v.codec);
    v.summary_packets = get_be32(body + SUMMARY_PACKETS);
    v.summary_value_2 = get_be32(body + SUMMARY_VALUE_2);
    v.summary_value_3 = get_be32(body + SUMMARY_VALUE_3);
    return true;
}

// The received message is itself the reply: its values are read, the average, minimum and maximum
// are written into it, the byte order is turned, and it is forwarded. Reading a field after the
// swap would give a wrong value.
void msg_voip_rtp_statistics_rcvd()
{
    if (!body_holds(RTP_LEN))
        return;
    tVoipArea& v = voip();
    uint8_t* body = msg_body(pTestCtrlMsg);
    uint16_t round_trip = get_be16(body + RTP_ROUND_TRIP);
    if (round_trip != NO_VALUE) {
        tVoipStatistic& rt = v.round_trip;
        rt.last = round_trip;
        rt.sum += round_trip;
        update_range(round_trip, NO_VALUE, &rt.minimum, &rt.maximum);
        // Round trips have a count of their own, because a report may come without one and must
        // not pull the average down.
        ++v.round_trip_count;
        rt.average = ratio16(float(rt.sum), float(v.round_trip_count));
        put_figures(body + RTP_ROUND_TRIP_FIGURES, rt.average, rt.minimum, rt.maximum);
    } else {
        // The report shows no round-trip figures this time, but those gathered so far stay for
        // later reports and for the call's rating.
        put_figures(body + RTP_ROUND_TRIP_FIGURES, NO_VALUE, NO_VALUE, NO_VALUE);
    }
    ++v.report_count;
    take_statistic(&v.statistic_y, get_be16(body + RTP_Y), body + RTP_Y_FIGURES);
    take_statistic(&v.statistic_x, get_be16(body + RTP_X), body + RTP_X_FIGURES);
    for (size_t offset = RTP_X; offset < RTP_PASSED_U32; offset += 2)
        swap16_at(body, offset);
    // Two 16-bit swaps would leave the halves in the wrong order: 01 02 03 04 must become 04 03 02
    // 01, not 02 01 04 03.
    put_le32(body + RTP_PASSED_U32, get_be32(body + RTP_PASSED_U32));
    for (size_t offset = RTP_ROUND_TRIP_FIGURES; offset < RTP_LEN; offset += 2)
        swap16_at(body, offset);
    forward_test_ctrl_msg(DRV_COMM);
}

bool msg_voip_interval_rcvd()
{
    if (!body_holds(JBE_LEN))
        return false;
    const uint8_t* body = msg_body(pTestCtrlMsg);
    uint32_t lost = get_be32(body + JBE_LOST);
    uint32_t overall = get_be32(body + JBE_OVERALL);
    uint16_t packets = get_be16(body + JBE_PACKETS);
    uint32_t jitter = get_be32(body + JBE_JITTER);
    tVoipArea& v = voip();

    // Counted before report_rates() looks at it, so that the fifth interval brings the countdown
    // to 0 and sends the report with its own figures included.
    --v.report_countdown;
    v.last_sequence_number = get_be16(body + JBE_LAST_SEQ);
    // lost_total does not hold this interval yet; it is raised further down, after the report.
    // With 7 lost before and 2 now, the report says 9. Raising it earlier would count the interval
    // twice.
    v.cumulative_lost = v.lost_total + lost;
    v.window_lost += lost;
    v.window_packets += packets;
    v.window_jitter += jitter;
    if (!boNoJitterbufferEmulator)
        report_rates();

    v.packets_received += packets;
    tJitterBufferCfg.in_use = get_be16(body + JBE_MEAN_DELAY);

    v.jitter = uint16_t(jitter);
    if (v.jitter != NO_EMULATOR_VALUE)
        update_range(v.jitter, NO_EMULATOR_VALUE, &v.jitter_minimum, &v.jitter_maximum);
    // An interval without packets has no part in the average jitter, neither in the sum nor in the
    // count.
    if (packets != 0) {
        ++v.intervals_with_packets;
        v.jitter_sum += v.jitter;
        v.jitter_average = v.intervals_with_packets == 1 ? v.jitter
                                                         : ratio16(float(v.jitter_sum), float(v.intervals_with_packets));
    }

    v.lost_total += lost;
    // Before the first packet or loss the call has no loss rate yet.
    uint32_t call_packets = v.lost_total + v.packets_received;
    if (call_packets != 0)
        v.call_loss_rate = ratio16(float(v.lost_total) * 10000.0f, float(call_packets));
    // Without packets the rate of the previous interval stays. With 3 lost and 197 received it is
    // 150, that is 1.5 percent.
    if (packets != 0)
        v.interval_loss_rate = ratio16(float(lost) * 10000.0f, float(lost + packets));
    if (v.interval_loss_rate != NO_EMULATOR_VALUE)
        update_range(v.interval_loss_rate, NO_EMULATOR_VALUE, &v.interval_loss_rate_minimum,
                     &v.interval_loss_rate_maximum);

    // Lost packets are taken out here because the call's rating adds lost_total again: overall 9
    // with 4 lost adds 5.
    v.buffer_events_total += overall - lost;
    evaluate_voip_interval(packets, overall);
    return true;
}

void evaluate_voip_call()
{
    // The summary goes out first and in every case; the quality message follows only if the voice
    // program counted packets and the codec can be rated.
    send_msg_call_summary();
    const tVoipArea& v = voip();
    if (v.summary_packets == 0)
        return;
    // 30 lost packets and 20 buffer events over 1000 packets give 5 percent. The call is rated
    // with the average round trip, an interval with the last one.
    float ppl = 100.0f * float(v.lost_total + v.buffer_events_total) / float(v.summary_packets);
    if (!load_emodel(v.round_trip.average == NO_VALUE ? 0 : v.round_trip.average, ppl))
        return;
    float r = clamped_r();
    tMsg* msg = create_msg(MSG_VOIP_QUALITY, QUALITY_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    uint8_t* body = msg_body(msg);
    body[0] = uint8_t(r);
    body[1] = mos10(r);
    // These come from the interval ratings and are still NO_QUALITY if no interval was rated.
    body[2] = v.minimum_mos;
    body[3] = v.maximum_mos;
    body[4] = v.best_case_mos;
    body[5] = v.interval_r;
    body[6] = v.interval_mos;
    snd_msg_np(DRV_COMM, &msg, 1);
}
