// The IP-TV test's figures: the player's statistics reports (117) and zap
// times (116) stored and rated, and the reports and final results that go
// to the controller from them.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

#include <algorithm>
#include <cstring>

namespace {

// Parameter offsets of the limits (start message body offset - 1).
enum : uint16_t {
    PAR_PROTOCOL = 0,
    // The limits are little-endian, unlike the fields of 117, and are read through limit().
    PAR_VALUE_LIMIT = 147,
    PAR_ZAP_TIME_LIMIT = 149,
    PAR_RATE_LIMIT = 151,
};

// Body offsets of 117 (big-endian).
enum : uint16_t {
    // Word n of the block lies at 2 + 4 * n, so the progress counter at 114 is word 28 and the
    // rate counter at 138 is word 34. Both therefore also go out among the tail words.
    STATS_COUNTER_BLOCK = 2,
    STATS_PROGRESS_COUNTER = 114,
    STATS_RATE_COUNTER = 138,
    STATS_EXTRA_VALUE_1 = 142,
    STATS_EXTRA_BYTE = 146,
    STATS_EXTRA_VALUE_2 = 147,
    STATS_STREAM_TIME = 151,
    STATS_RATED_VALUE = 155,
    STATS_INTERVAL = 157,
    STATS_EXTRA_COUNTER = 159,
    STATS_VALUE_W = 163,
    STATS_THREE_COUNTERS = 165,
    STATS_FLAG_BYTE = 177,
    STATS_LABEL = 178,
};
// One character less than the 20 bytes the label has in the messages, so a full label is still
// followed by a byte that is not written.
constexpr size_t LABEL_CHARS = 19;

// 116: the zap time and its valid byte.
constexpr uint16_t ZAP_TIME = 2;
constexpr uint16_t ZAP_VALID = 4;

// Words 28 to 34 of the counter block, the tail of every report and result.
constexpr size_t FIRST_TAIL_WORD = 28;
constexpr size_t TAIL_WORDS = 7;
// Words 0 to 27, which end where the tail words begin; the extended report and the tail together
// cover words 0 to 34.
constexpr size_t EXT_WORDS = 28;

enum : uint8_t {
    RATING_NO_DATA = 0,
    RATING_GOOD = 1,
    RATING_BAD = 2,
};

constexpr uint8_t LAST_UDP_PROTOCOL = 2;

tIpTvArea& ip_tv() { return pTestCtrlData->family.ip_tv; }
uint8_t protocol() { return pTestCtrlData->parameters[PAR_PROTOCOL]; }
uint16_t limit(uint16_t offset) { return get_le16(pTestCtrlData->parameters + offset); }
bool udp_protocol() { return protocol() <= LAST_UDP_PROTOCOL; }

// Rates the report just stored, so it must run after the fields are updated. A value equal to its
// limit is still good; only one above it is bad.
uint8_t rating()
{
    const tIpTvArea& tv = ip_tv();
    bool rate_over = tv.rate > limit(PAR_RATE_LIMIT);
    bool value_over = tv.rated_value > limit(PAR_VALUE_LIMIT);
    if (protocol() > LAST_UDP_PROTOCOL) {
        // Any label but three dashes is bad at once, even when the progress counter stands still.
        // An empty label counts as different too.
        if (strcmp(tv.label, "---") != 0)
            return RATING_BAD;
        if (tv.progress_counter == tv.previous_progress_counter)
            return RATING_NO_DATA;
        // With the flag byte set the rate does not count; the net messages then send 0xFFFF in its
        // place.
        if (tv.flag_byte == 0)
            return rate_over || value_over ? RATING_BAD : RATING_GOOD;
        return value_over ? RATING_BAD : RATING_GOOD;
    }
    // By now the previous time is that of the report before, so equal times mean the stream has
    // not advanced.
    if (tv.stream_time_ms == tv.previous_stream_time_ms)
        return RATING_NO_DATA;
    // Protocol 0 is left out because its zap time is set to 0xFFFF, which would exceed any lower
    // limit.
    bool zap_over = protocol() != 0 && tv.last_zap_time > limit(PAR_ZAP_TIME_LIMIT);
    return rate_over || value_over || zap_over ? RATING_BAD : RATING_GOOD;
}

void put_tail_words(uint8_t* p)
{
    // The block is kept as received, big-endian, and each word is turned only here.
    for (size_t i = 0; i < TAIL_WORDS; ++i)
        put_le32(p + 4 * i, get_be32(ip_tv().counter_block + 4 * (FIRST_TAIL_WORD + i)));
}

// With no report stored, or a stream time of 0, the means are 0.
uint16_t mean_rated_value()
{
    const tIpTvArea& tv = ip_tv();
    return tv.count_of_rated_values ? uint16_t(tv.sum_of_rated_values / tv.count_of_rated_values) : 0;
}

// The mean comes from the last counter and stream time, not from the single rates: a counter of
// 500 at 20000 ms gives 25 per second.
uint16_t mean_rate()
{
    const tIpTvArea& tv = ip_tv();
    return tv.stream_time_ms ? uint16_t(tv.rate_counter * 1000u / tv.stream_time_ms) : 0;
}

tMsg* controller_msg(uint16_t type, uint16_t len)
{
    tMsg* msg = create_msg(type, len);
    set_msg_tctrl(msg, pTestCtrlData->address);
    return msg;
}

void send_to_controller(tMsg* msg) { snd_msg_np(DRV_COMM, &msg, 1); }

void send_msg_ip_tv_counters()
{
    const tIpTvArea& tv = ip_tv();
    tMsg* msg = controller_msg(MSG_IPTV_COUNTERS, 22);
    uint8_t* b = msg_body(msg);
    put_le32(b + 2, tv.extra_counter);
    put_le16(b + 6, tv.value_w);
    put_le16(b + 8, tv.maximum_value_w);
    // The three counters fill bytes 10 to 21, the end of the 22-byte body.
    for (int i = 0; i < 3; ++i)
        put_le32(b + 10 + 4 * i, tv.three_counters[i]);
    send_to_controller(msg);
}

void send_msg_ip_tv_stats_udp()
{
    const tIpTvArea& tv = ip_tv();
    tMsg* msg = controller_msg(MSG_IPTV_STATS_UDP, 44);
    uint8_t* b = msg_body(msg);
    b[2] = tv.rating;
    put_le16(b + 3, tv.rated_value);
    put_le16(b + 5, tv.maximum_rated_value);
    put_le16(b + 7, tv.last_zap_time);
    put_le16(b + 9, tv.maximum_zap_time);
    put_le16(b + 11, uint16_t(tv.rate));
    put_le16(b + 13, uint16_t(tv.maximum_rate));
    b[15] = tv.flag_byte;
    put_tail_words(b + 16);
    send_to_controller(msg);
}

void send_msg_ip_tv_stats_net()
{
    const tIpTvArea& tv = ip_tv();
    tMsg* msg = controller_msg(MSG_IPTV_STATS_NET, 60);
    uint8_t* b = msg_body(msg);
    b[2] = tv.rating;
    put_le16(b + 3, tv.rated_value);
    put_le16(b + 5, tv.maximum_rated_value);
    // 0xFFFF marks the rate as not given, in line with rating(), which ignores it when the flag
    // byte is set.
    put_le16(b + 7, tv.flag_byte ? 0xFFFF : uint16_t(tv.rate));
    put_le16(b + 9, tv.flag_byte ? 0xFFFF : uint16_t(tv.maximum_rate));
    memcpy(b + 11, tv.label, strnlen(tv.label, LABEL_CHARS));
    b[31] = tv.flag_byte;
    put_tail_words(b + 32);
    send_to_controller(msg);
}

void send_msg_ip_tv_stats_ext()
{
    const tIpTvArea& tv = ip_tv();
    tMsg* msg = controller_msg(MSG_IPTV_STATS_EXT, 127);
    uint8_t* b = msg_body(msg);
    // 28 words from offset 2 end at 114, where the next field starts.
    for (size_t i = 0; i < EXT_WORDS; ++i)
        put_le32(b + 2 + 4 * i, get_be32(tv.counter_block + 4 * i));
    put_le32(b + 114, tv.extra_value_1);
    b[118] = tv.extra_byte;
    put_le32(b + 119, tv.extra_value_2);
    // The minimum starts at 0xFFFF in start_ip_tv_test(), so the first report replaces it.
    put_le16(b + 123, tv.minimum_rated_value);
    put_le16(b + 125, tv.maximum_rated_value);
    send_to_controller(msg);
}

void send_msg_ip_tv_result_udp()
{
    const tIpTvArea& tv = ip_tv();
    tMsg* msg = controller_msg(MSG_IPTV_RESULT_UDP, 51);
    uint8_t* b = msg_body(msg);
    put_le16(b + 2, mean_rated_value());
    put_le16(b + 4, tv.maximum_rated_value);
    put_le16(b + 6, tv.mean_zap_time);
    put_le16(b + 8, tv.maximum_zap_time);
    put_le16(b + 10, mean_rate());
    put_le16(b + 12, uint16_t(tv.maximum_rate));
    // The times are summed in milliseconds and cut to whole seconds only here: 1999 ms goes out as
    // 1.
    put_le32(b + 14, tv.good_time_ms / 1000);
    put_le32(b + 18, tv.bad_time_ms / 1000);
    b[22] = tv.flag_byte;
    put_tail_words(b + 23);
    send_to_controller(msg);
}

// The counterpart of the UDP result for the other protocols: it carries the label and has no zap
// times.
void send_msg_ip_tv_result_net()
{
    const tIpTvArea& tv = ip_tv();
    tMsg* msg = controller_msg(MSG_IPTV_RESULT_NET, 67);
    uint8_t* b = msg_body(msg);
    put_le16(b + 2, mean_rated_value());
    put_le16(b + 4, tv.maximum_rated_value);
    put_le16(b + 6, tv.flag_byte ? 0xFFFF : mean_rate());
    put_le16(b + 8, tv.flag_byte ? 0xFFFF : uint16_t(tv.maximum_rate));
    put_le32(b + 10, tv.good_time_ms / 1000);
    put_le32(b + 14, tv.bad_time_ms / 1000);
    memcpy(b + 18, tv.label, strnlen(tv.label, LABEL_CHARS));
    b[38] = tv.flag_byte;
    put_tail_words(b + 39);
    send_to_controller(msg);
}

} // namespace

// The rate of a report is the counter increase over the time step between
// the two reports before it: the stream times are compared before this
// report's time is stored.
void msg_ip_tv_statistics_rcvd()
{
    // The caller must have checked that the body reaches the label at 178, because nothing here
    // tests the fixed fields.
    tIpTvArea& tv = ip_tv();
    const uint8_t* body = msg_body(pTestCtrlMsg);
    size_t len = msg_body_len(pTestCtrlMsg);
    memcpy(tv.counter_block, body + STATS_COUNTER_BLOCK, IP_TV_COUNTER_BLOCK_LEN);
    // Saved before it is overwritten, since rating() tells a stalled stream by comparing the two.
    tv.previous_progress_counter = tv.progress_counter;
    tv.progress_counter = get_be32(body + STATS_PROGRESS_COUNTER);
    tv.extra_value_1 = get_be32(body + STATS_EXTRA_VALUE_1);
    tv.extra_byte = body[STATS_EXTRA_BYTE];
    tv.extra_value_2 = get_be32(body + STATS_EXTRA_VALUE_2);
    tv.previous_rate_counter = tv.rate_counter;
    tv.rate_counter = get_be32(body + STATS_RATE_COUNTER);
    tv.rate = 0;
    // Equal times leave the rate at 0 and keep the division from being by zero; the first report
    // meets this case, as the area starts zeroed. With stored times 1000 and 2000 and a counter
    // going from 100 to 150, the rate is 50 * 1000 / 1000 = 50.
    if (tv.stream_time_ms != tv.previous_stream_time_ms)
        tv.rate = uint16_t((tv.rate_counter - tv.previous_rate_counter) * 1000u /
                           (tv.stream_time_ms - tv.previous_stream_time_ms));
    tv.maximum_rate = std::max(tv.maximum_rate, tv.rate);
    tv.previous_stream_time_ms = tv.stream_time_ms;
    tv.interval_ms = get_be16(body + STATS_INTERVAL);
    tv.stream_time_ms = get_be32(body + STATS_STREAM_TIME);
    tv.rated_value = get_be16(body + STATS_RATED_VALUE);
    tv.sum_of_rated_values += tv.rated_value;
    tv.count_of_rated_values += 1;
    tv.maximum_rated_value = std::max(tv.maximum_rated_value, tv.rated_value);
    tv.minimum_rated_value = std::min(tv.minimum_rated_value, tv.rated_value);
    tv.extra_counter = get_be32(body + STATS_EXTRA_COUNTER);
    tv.value_w = get_be16(body + STATS_VALUE_W);
    tv.maximum_value_w = std::max(tv.maximum_value_w, tv.value_w);
    for (int i = 0; i < 3; ++i)
        tv.three_counters[i] = get_be32(body + STATS_THREE_COUNTERS + 4 * i);
    tv.flag_byte = body[STATS_FLAG_BYTE];
    // The label may be cut short by the message's end.
    memset(tv.label, 0, sizeof tv.label);
    // The subtraction relies on the length of at least 178 and would wrap below it. A body of
    // exactly 178 gives an empty label.
    size_t label_room = std::min(LABEL_CHARS, len - STATS_LABEL);
    memcpy(tv.label, body + STATS_LABEL, strnlen(reinterpret_cast<const char*>(body + STATS_LABEL), label_room));
    // Comes last because it reads the rate, times, label and flag stored above.
    tv.rating = rating();
    // The report's whole interval goes to one side; a report without data adds to neither, so good
    // and bad time may sum to less than the test's length.
    if (tv.rating == RATING_GOOD)
        tv.good_time_ms += tv.interval_ms;
    else if (tv.rating == RATING_BAD)
        tv.bad_time_ms += tv.interval_ms;
}

void msg_ip_tv_zap_time_rcvd()
{
    tIpTvArea& tv = ip_tv();
    const uint8_t* body = msg_body(pTestCtrlMsg);
    // An invalid zap time leaves the last, mean and maximum as they were.
    if (body[ZAP_VALID] == 0)
        return;
    // Only protocols 1 and 2 have a measured zap time. For the others 0xFFFF stands in the last
    // and maximum, while the mean and count stay untouched.
    if (protocol() == 0 || !udp_protocol()) {
        tv.last_zap_time = 0xFFFF;
        tv.maximum_zap_time = 0xFFFF;
        return;
    }
    tv.last_zap_time = get_be16(body + ZAP_TIME);
    tv.zap_count += 1;
    // A running mean that needs no list of times; the count already includes the new one. A mean
    // of 200 over two times and a new 500 give (200 * 2 + 500) / 3 = 300. Each step drops its
    // fraction.
    tv.mean_zap_time = uint16_t((uint32_t(tv.mean_zap_time) * (tv.zap_count - 1) + tv.last_zap_time) / tv.zap_count);
    tv.maximum_zap_time = std::max(tv.maximum_zap_time, tv.last_zap_time);
}

void send_ip_tv_report_msgs()
{
    send_msg_ip_tv_counters();
    if (udp_protocol()) {
        send_msg_ip_tv_stats_udp();
        send_msg_ip_tv_stats_ext();
    } else {
        send_msg_ip_tv_stats_net();
        // With the flag byte set the extended report is left out for these protocols.
        if (ip_tv().flag_byte == 0)
            send_msg_ip_tv_stats_ext();
    }
}

// Sends the totals gathered so far without changing them, so it may be called again; with no
// report stored it still sends, with means of 0.
void send_ip_tv_final_msgs()
{
    if (udp_protocol())
        send_msg_ip_tv_result_udp();
    else
        send_msg_ip_tv_result_net();
}
