#include "traffic_model.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace kit {

namespace {

// How a body is filled, as the tasks fill it.
enum Fill : uint8_t {
    SMALL_INTS,    // states, causes, flags, ids: mostly zero, else mostly 1, below 16
    COUNTERS_BE,   // 32-bit counters between the tasks, a short tail of small ints
    COUNTERS_LE,   // the same towards the controller
    IF_RECORDS,    // interface counters: a record (id, 13 counters) an interface up, zeros behind
    ADDRESSES,     // IPv4 addresses and masks
    TEXT_FULL,     // a line of text up to the body's end, its NUL last
    TEXT_FIELD,    // a text field: a string, its NUL, zeros to the field's end
    TEXT_SLOTS,    // a text command: words in 25-byte slots behind a word count
    MIXED,         // a configuration: runs of zeros, fields of small ints, addresses, text
    TIMER_REQUEST, // the timer service's start request: id, owner, delay, time stamp
    TIMER_ID,      // a timer's id (pid, user id, sequence), zeros behind it
    PROGRAM,       // a supervisor's report: a small value, a pid, a small tail
    PID,           // a process's pid
    ECHO,          // the controller's echo counter, little-endian
};

// Who sets the tCtrl bytes, and so what they hold.
enum Ctrl : uint8_t {
    CTRL_ZERO,       // the Linux-side services: 0 0 0
    CTRL_CONTROLLER, // the controller's common messages: mostly 0 0 0, else 0 and two small bytes (0 1 2, 0 3 7)
    CTRL_LINE_MODE,  // a line mode's address: 1, its id, 8
    CTRL_TEST,       // a test's address: 2, its line mode, its test id
    CTRL_XDSL,       // the modem controller: 3 2 8
    CTRL_CAPTURE,    // the capture task: 1, the line mode, 0
};

// A message the tasks send: its type, its body length (from min to max
// where it varies), how its body is filled, who sets its tCtrl, and how
// often it comes against the others (an echo's third aside).
struct tTrafficRow {
    uint16_t type;
    uint16_t min_len;
    uint16_t max_len;
    Fill fill;
    Ctrl ctrl;
    uint8_t weight;
};

const tTrafficRow traffic_rows[] = {
    {MSG_TIMER_START, 41, 41, TIMER_REQUEST, CTRL_ZERO, 12},
    {MSG_TIMER_EXPIRED, 12, 12, TIMER_ID, CTRL_ZERO, 12},
    {MSG_TIMER_STOP, 41, 41, TIMER_ID, CTRL_ZERO, 5},
    {MSG_ECHO_RSP, 4, 4, ECHO, CTRL_CONTROLLER, 3},
    {MSG_IF_STATISTICS, 212, 212, IF_RECORDS, CTRL_LINE_MODE, 4},
    {MSG_ATM_STATISTICS, 63, 63, COUNTERS_LE, CTRL_LINE_MODE, 3},
    {MSG_XDSL_STATUS, 62, 62, COUNTERS_BE, CTRL_LINE_MODE, 3},
    {MSG_LINE_STATUS, 11, 11, SMALL_INTS, CTRL_LINE_MODE, 2},
    {MSG_MDI_RESULT, 185, 185, COUNTERS_BE, CTRL_TEST, 3},
    {MSG_MDI_SUMMARY, 217, 217, COUNTERS_LE, CTRL_TEST, 1},
    {MSG_CAPTURE_STATUS, 33, 33, COUNTERS_BE, CTRL_CAPTURE, 2},
    {MSG_JBE_INTERVAL, 34, 34, COUNTERS_BE, CTRL_TEST, 2},
    {MSG_VOIP_QUALITY, 7, 7, SMALL_INTS, CTRL_TEST, 2},
    {MSG_JBE_RATES, 11, 11, COUNTERS_LE, CTRL_TEST, 1},
    {MSG_VOIP_CALL_SUMMARY, 41, 41, COUNTERS_LE, CTRL_TEST, 1},
    {MSG_ATM_PING_PROGRESS, 23, 23, COUNTERS_BE, CTRL_TEST, 2},
    {MSG_ATM_PING_RESULT, 72, 72, COUNTERS_BE, CTRL_TEST, 1},
    {MSG_ATM_BERT_RESULT, 13, 13, COUNTERS_BE, CTRL_TEST, 1},
    {MSG_TEST_RESULT, 8, 8, SMALL_INTS, CTRL_TEST, 2},
    {MSG_ONLINE_DEBUG_TEXT, 20, 200, TEXT_FULL, CTRL_ZERO, 3},
    {MSG_TEXT_FILE_LINE, 5, 120, TEXT_FULL, CTRL_CONTROLLER, 1},
    {MSG_FILE_CHUNK, 266, 266, TEXT_FIELD, CTRL_CONTROLLER, 1},
    {MSG_TEXT_COMMAND, 251, 251, TEXT_SLOTS, CTRL_ZERO, 1},
    {MSG_XDSL_IND, 5, 65, COUNTERS_BE, CTRL_XDSL, 2},
    {MSG_XDSL_STAT_START, 4, 4, SMALL_INTS, CTRL_LINE_MODE, 1},
    {MSG_DHCP_LEASE, 27, 27, ADDRESSES, CTRL_LINE_MODE, 1},
    {MSG_PPP_IP_UP, 16, 16, ADDRESSES, CTRL_LINE_MODE, 1},
    {MSG_PPP_IP_DOWN, 12, 12, ADDRESSES, CTRL_LINE_MODE, 1},
    {MSG_PPP_EVENT, 2, 2, SMALL_INTS, CTRL_LINE_MODE, 1},
    {MSG_PPPD_STARTED, 4, 4, PROGRAM, CTRL_LINE_MODE, 1},
    {MSG_PPPD_ENDED, 9, 9, PROGRAM, CTRL_LINE_MODE, 1},
    {MSG_DHCPC_STARTED, 4, 4, PROGRAM, CTRL_LINE_MODE, 1},
    {MSG_DHCPC_ENDED, 8, 8, PROGRAM, CTRL_LINE_MODE, 1},
    {MSG_TEST_PROGRAM_STARTED, 4, 4, PROGRAM, CTRL_TEST, 1},
    {MSG_TEST_PROGRAM_ENDED, 8, 8, PROGRAM, CTRL_TEST, 1},
    {MSG_PROCESS_READY, 4, 4, PID, CTRL_ZERO, 1},
    {MSG_CLOSE_QUEUE, 4, 4, SMALL_INTS, CTRL_ZERO, 1},
    {MSG_ETH_LINK_STATUS, 6, 6, SMALL_INTS, CTRL_ZERO, 1},
    {MSG_SDRV_STATUS, 1, 1, SMALL_INTS, CTRL_ZERO, 1},
    {MSG_DATE_TIME_ACK, 1, 1, SMALL_INTS, CTRL_CONTROLLER, 1},
    {MSG_ATM_LINK_STATUS, 4, 4, SMALL_INTS, CTRL_LINE_MODE, 1},
    {MSG_XDSL_CTRL_STATE, 3, 3, SMALL_INTS, CTRL_LINE_MODE, 1},
    {MSG_LINE_CONFIG, 206, 206, MIXED, CTRL_LINE_MODE, 1},
    {MSG_TEST_START, 217, 217, MIXED, CTRL_TEST, 1},
    {MSG_CAPTURE_START, 229, 229, MIXED, CTRL_CAPTURE, 1},
    {MSG_REMOTE_DISPLAY_CONFIG, 154, 154, MIXED, CTRL_LINE_MODE, 1},
    {MSG_MDI_START, 10, 10, SMALL_INTS, CTRL_TEST, 1},
    {MSG_STUN_RESULT, 4, 4, ADDRESSES, CTRL_TEST, 1},
    {MSG_DATE_TIME, 16, 16, COUNTERS_LE, CTRL_CONTROLLER, 1},
    {MSG_APPL_STARTED, 17, 17, TEXT_FIELD, CTRL_ZERO, 1},
    {MSG_VOIP_DIAL, 50, 50, TEXT_FIELD, CTRL_TEST, 1},
};

// The controller's echo request: a third of all messages.
constexpr uint16_t ECHO_BODY_LEN = 4;

// The rows by weight: a row's index as often as its weight.
struct tRowPicks {
    std::vector<uint8_t> rows;
    tRowPicks()
    {
        for (size_t i = 0; i < std::size(traffic_rows); ++i)
            rows.insert(rows.end(), traffic_rows[i].weight, uint8_t(i));
    }
};
const tRowPicks row_picks;

// What the tasks' texts read like.
constexpr char text_pool[] =
    "<i>'LMC' line mode 2 up, PPPoE session 17 on ppp0\n"
    "udhcpc: lease of 192.168.1.20 obtained, lease time 86400\n"
    "<!>Failure: tcpdump_task(). capture on eth0 ended\n"
    "TEST_VOIP_CALL dial-target=4711 with-emulator=1\n"
    "xdsl: showtime, downstream 16384 kbit/s, upstream 1024 kbit/s, SNR margin 6.2 dB\n"
    "ATM ping 8/35 sent 10 received 10 lost 0\n"
    "<i>'TC' Rx unknown message: type:0x1F4, Len:7. ignore it.\n"
    "line config: vpi 8 vci 35 llc bridged, user test@provider.example pass secret\n";
constexpr size_t TEXT_POOL_LEN = sizeof text_pool - 1;

// A queue's default size: a read takes at most that.
constexpr size_t READ_ROOM = 65536;
constexpr uint32_t MAX_MSGS_A_READ = 500;
constexpr uint32_t MAX_STRAYS_A_READ = 3;
constexpr size_t MAX_RUN_LEN = 300;  // zero and 0xff runs
constexpr size_t MAX_MODEL_MSG = 273; // the longest message of the rows
// Room kept for the stray writes when the messages fill a read.
constexpr size_t STRAY_ROOM = MAX_STRAYS_A_READ * MAX_RUN_LEN;

uint64_t splitmix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The messages that follow one another from `at` up to `limit`.
size_t walk_into(const uint8_t* buf, size_t at, size_t limit, std::vector<tMsgSpan>& msgs)
{
    while (size_t size = whole_msg_size(buf, at, limit)) {
        msgs.push_back({at, size});
        at += size;
    }
    return at;
}

} // namespace

const char* stray_kind_name(StrayKind kind)
{
    switch (kind) {
    case StrayKind::FEW_RANDOM_BYTES:
        return "FewRandomBytes";
    case StrayKind::ZERO_RUN:
        return "ZeroRun";
    case StrayKind::RANDOM_RUN:
        return "RandomRun";
    case StrayKind::FF_RUN:
        return "FfRun";
    case StrayKind::CUT_MESSAGE:
        return "CutMessage";
    }
    return "?";
}

TrafficModel::TrafficModel(const TrafficShape& shape, uint64_t seed) : shape_(shape), state_(seed)
{
    // Every shape draws from a stream of its own.
    state_ ^= (uint64_t(shape.stray) + 1) * 0xD1B54A32D192ED03ull + (shape.unknown_types ? 0x8CB92BA72F3D8DD7ull : 0);
    for (uint32_t& pid : pids_)
        pid = 100 + below(32000);
    for (uint16_t type = 1; type < 1024; ++type)
        if (!msg_type_known(type))
            unknown_types_.push_back(type);
}

uint64_t TrafficModel::next() { return splitmix(state_); }

uint32_t TrafficModel::below(uint32_t n) { return uint32_t(((next() >> 32) * n) >> 32); }

// Error counters mostly stand at zero, event counters are small, packet and
// byte counters large.
uint32_t TrafficModel::counter()
{
    uint32_t kind = below(4);
    if (kind < 2)
        return 0;
    return kind == 2 ? below(256) : uint32_t(next()) >> below(16);
}

void TrafficModel::fill_body(uint8_t fill, uint8_t* body, size_t len)
{
    switch (Fill(fill)) {
    case SMALL_INTS:
        for (size_t i = 0; i < len; ++i) {
            uint32_t kind = below(4);
            body[i] = kind < 2 ? 0 : kind == 2 ? 1 : uint8_t(2 + below(14));
        }
        break;
    case COUNTERS_BE:
    case COUNTERS_LE: {
        size_t i = 0;
        for (; i + 4 <= len; i += 4) {
            uint32_t value = counter();
            if (fill == COUNTERS_BE)
                put_be32(body + i, value);
            else
                put_le32(body + i, value);
        }
        fill_body(SMALL_INTS, body + i, len - i);
        break;
    }
    case IF_RECORDS: {
        constexpr size_t RECORD_LEN = 53;
        memset(body, 0, len);
        uint32_t up = 1 + below(2);
        for (uint32_t r = 0; r < up && (r + 1) * RECORD_LEN <= len; ++r) {
            body[r * RECORD_LEN] = uint8_t(below(8));
            fill_body(COUNTERS_LE, body + r * RECORD_LEN + 1, RECORD_LEN - 1);
        }
        break;
    }
    case ADDRESSES:
        for (size_t i = 0; i < len; i += 4) {
            const uint8_t masks[4] = {255, 255, 255, 0};
            const uint8_t lan[4] = {192, 168, uint8_t(below(4)), uint8_t(1 + below(254))};
            const uint8_t net[4] = {10, 0, uint8_t(below(3)), uint8_t(1 + below(254))};
            const uint8_t none[4] = {0, 0, 0, 0};
            const uint8_t* choices[] = {masks, lan, net, none};
            memcpy(body + i, choices[below(4)], std::min<size_t>(4, len - i));
        }
        break;
    case TEXT_FULL: {
        size_t from = below(uint32_t(TEXT_POOL_LEN));
        for (size_t i = 0; i + 1 < len; ++i)
            body[i] = uint8_t(text_pool[(from + i) % TEXT_POOL_LEN]);
        body[len - 1] = 0;
        break;
    }
    case TEXT_FIELD:
        memset(body, 0, len);
        fill_body(TEXT_FULL, body, 1 + below(uint32_t(len)));
        break;
    case TEXT_SLOTS: {
        constexpr size_t SLOT = 25;
        memset(body, 0, len);
        uint32_t words = 1 + below(4);
        body[0] = uint8_t(words);
        for (uint32_t w = 0; w < words; ++w)
            fill_body(TEXT_FULL, body + 1 + w * SLOT, 2 + below(SLOT - 2));
        break;
    }
    case MIXED:
        for (size_t i = 0; i < len; i += 8) {
            size_t n = std::min<size_t>(8, len - i);
            const Fill parts[] = {SMALL_INTS, SMALL_INTS, ADDRESSES, TEXT_FIELD};
            if (below(2))
                memset(body + i, 0, n);
            else
                fill_body(parts[below(4)], body + i, n);
        }
        break;
    case TIMER_REQUEST:
        fill_body(TIMER_ID, body, len);
        put_be32(body + 12, 1 + below(15));         // owner
        body[16] = 1;                               // active
        put_be32(body + 17, 100 * (1 + below(600))); // delay, ms
        put_be32(body + 21, 1700000000u + sequence_); // time stamp, s
        put_be16(body + 25, uint16_t(below(1000)));  // and ms
        break;
    case TIMER_ID:
        memset(body, 0, len);
        put_be32(body, pids_[below(8)]);
        put_be32(body + 4, below(20));
        put_be32(body + 8, sequence_++);
        break;
    case PROGRAM:
        memset(body, 0, len);
        put_be32(body, below(4) ? below(4) : pids_[below(8)]);
        if (len >= 8)
            put_be32(body + 4, pids_[below(8)]);
        if (len > 8)
            body[8] = uint8_t(below(8));
        break;
    case PID:
        put_be32(body, pids_[below(8)]);
        break;
    case ECHO:
        put_le32(body, echo_counter_++);
        break;
    }
}

size_t TrafficModel::append_msg(std::vector<uint8_t>& bytes)
{
    tTrafficRow echo{MSG_ECHO_REQ, ECHO_BODY_LEN, ECHO_BODY_LEN, ECHO, CTRL_CONTROLLER, 0};
    const tTrafficRow& row = below(3) == 0 ? echo : traffic_rows[row_picks.rows[below(uint32_t(row_picks.rows.size()))]];
    size_t body_len = row.min_len + below(uint32_t(row.max_len - row.min_len + 1));
    uint16_t type = row.type;
    if (shape_.unknown_types && below(10) == 0)
        type = unknown_types_[below(uint32_t(unknown_types_.size()))];
    uint8_t line_mode = uint8_t(1 + below(4));
    uint8_t test_id = uint8_t(below(8));
    uint8_t common[2] = {0, 0};
    if (below(4) == 0)
        common[0] = uint8_t(below(8)), common[1] = uint8_t(below(8));
    const uint8_t ctrls[][MSG_CTRL_LEN] = {
        {0, 0, 0}, {0, common[0], common[1]}, {1, line_mode, 8}, {2, line_mode, test_id}, {3, 2, 8}, {1, line_mode, 0},
    };
    size_t at = bytes.size();
    bytes.resize(at + MSG_HEAD_LEN + body_len);
    uint8_t* msg = bytes.data() + at;
    put_be16(msg, type);
    put_be16(msg + 2, uint16_t(MSG_CTRL_LEN + body_len));
    memcpy(msg + 4, ctrls[row.ctrl], MSG_CTRL_LEN);
    fill_body(row.fill, msg + MSG_HEAD_LEN, body_len);
    return MSG_HEAD_LEN + body_len;
}

void TrafficModel::append_stray(std::vector<uint8_t>& bytes)
{
    size_t at = bytes.size();
    switch (shape_.stray) {
    case StrayKind::FEW_RANDOM_BYTES:
    case StrayKind::RANDOM_RUN: {
        size_t len = shape_.stray == StrayKind::FEW_RANDOM_BYTES ? 1 + below(3) : 4 + below(61);
        bytes.resize(at + len);
        for (size_t i = at; i < at + len; ++i)
            bytes[i] = uint8_t(next());
        break;
    }
    case StrayKind::ZERO_RUN:
        bytes.resize(at + 1 + below(MAX_RUN_LEN), 0);
        break;
    case StrayKind::FF_RUN:
        bytes.resize(at + 1 + below(MAX_RUN_LEN), 0xff);
        break;
    case StrayKind::CUT_MESSAGE: {
        scratch_.clear();
        size_t size = append_msg(scratch_);
        bytes.insert(bytes.end(), scratch_.begin(), scratch_.begin() + 1 + below(uint32_t(size - 1)));
        break;
    }
    }
}

void TrafficModel::next_read(ModelRead& read)
{
    read.bytes.clear();
    read.written.clear();
    read.strays.clear();
    uint32_t msgs = 1 + below(MAX_MSGS_A_READ);
    uint32_t strays = 1 + below(MAX_STRAYS_A_READ);
    // Where each stray write goes: ahead of the message of that index.
    uint32_t places[MAX_STRAYS_A_READ];
    for (uint32_t i = 0; i < strays; ++i)
        places[i] = below(msgs + 1);
    std::sort(places, places + strays);
    uint32_t stray = 0;
    for (uint32_t i = 0; i < msgs && read.bytes.size() + MAX_MODEL_MSG <= READ_ROOM - STRAY_ROOM; ++i) {
        for (; stray < strays && places[stray] == i; ++stray)
            append_stray(read);
        size_t at = read.bytes.size();
        read.written.push_back({at, append_msg(read.bytes)});
    }
    for (; stray < strays; ++stray)
        append_stray(read);
}

void TrafficModel::append_stray(ModelRead& read)
{
    size_t at = read.bytes.size();
    append_stray(read.bytes);
    read.strays.push_back({at, read.bytes.size() - at});
}

namespace {

// Bytes between two spans; 0 where they overlap.
size_t span_gap(const tMsgSpan& a, const tMsgSpan& b)
{
    if (a.at + a.size <= b.at)
        return b.at - (a.at + a.size);
    if (b.at + b.size <= a.at)
        return a.at - (b.at + b.size);
    return 0;
}

// The stray write nearest to a message, the one ahead of two as near.
size_t nearest_stray(const std::vector<tMsgSpan>& strays, const tMsgSpan& msg)
{
    size_t best = 0;
    for (size_t i = 1; i < strays.size(); ++i)
        if (span_gap(strays[i], msg) < span_gap(strays[best], msg))
            best = i;
    return best;
}

} // namespace

long reading_score(const uint8_t* buf, size_t len, const std::vector<tMsgSpan>& reading)
{
    long score = 0;
    size_t end = 0; // of the message before
    for (const tMsgSpan& m : reading) {
        if (m.at > end)
            --score;
        if (msg_counts(buf + m.at))
            ++score;
        end = m.at + m.size;
    }
    return end < len ? score - 1 : score;
}

void tally_reading(const ModelRead& read, const std::vector<tMsgSpan>& reading, ReadingTally& tally)
{
    // What each stray write of the read had laid to it: a bit for a message
    // lost, one for a message forged.
    constexpr uint8_t LOST = 1, FORGED = 2;
    uint8_t laid[MAX_STRAYS_A_READ] = {};
    auto lay = [&](const tMsgSpan& msg, uint8_t what) {
        if (!read.strays.empty())
            laid[nearest_stray(read.strays, msg)] |= what;
    };
    uint64_t matched = 0;
    auto r = reading.begin();
    auto w = read.written.begin();
    // Both lists in order of offset: a message of either that the other does
    // not hold at its offset with its size is lost or forged.
    while (w != read.written.end() || r != reading.end()) {
        if (r == reading.end() || (w != read.written.end() && w->at < r->at)) {
            lay(*w++, LOST);
        } else if (w == read.written.end() || r->at < w->at) {
            lay(*r++, FORGED);
        } else if (*r == *w) {
            ++matched, ++r, ++w;
        } else {
            lay(*w++, LOST);
            lay(*r++, FORGED);
        }
    }
    tally.written += read.written.size();
    tally.lost += read.written.size() - matched;
    tally.forged += reading.size() - matched;
    tally.stray_writes += read.strays.size();
    for (size_t i = 0; i < read.strays.size(); ++i) {
        tally.strays_losing += (laid[i] & LOST) != 0;
        tally.strays_forging += (laid[i] & FORGED) != 0;
        tally.strays_erring += laid[i] != 0;
    }
    if (matched == read.written.size() && matched == reading.size())
        return;
    ++tally.wrong_reads;
    if (reading_score(read.bytes.data(), read.bytes.size(), reading) >
        reading_score(read.bytes.data(), read.bytes.size(), read.written))
        ++tally.wrong_reads_scoring_more;
}

// The reader used this rule before the present one: kept here only to set
// the two side by side on the model.
void read_most_msgs_then_earliest_drop(const uint8_t* buf, size_t len, std::vector<tMsgSpan>& msgs,
                                       std::vector<int16_t>& chains)
{
    constexpr int16_t NO_CHAIN = -1;
    msgs.clear();
    if (walk_into(buf, 0, len, msgs) == len)
        return;
    msgs.clear();
    // For every offset, the whole messages that follow one another from
    // there exactly to the end (NO_CHAIN where they do not).
    chains.resize(len + 1);
    chains[len] = 0;
    for (size_t at = len; at-- > 0;) {
        size_t size = whole_msg_size(buf, at, len);
        chains[at] = size == 0 || chains[at + size] == NO_CHAIN ? NO_CHAIN : int16_t(chains[at + size] + 1);
    }
    size_t kept_end = 0; // where the messages kept from the start end, up to the offset looked at
    long kept = 0;
    size_t next_size = whole_msg_size(buf, 0, len);
    size_t best_keep_end = 0;
    size_t best_drop_end = len;
    long best_count = -1;
    for (size_t at = 1; at <= len; ++at) {
        while (next_size > 0 && kept_end + next_size <= at) {
            kept_end += next_size;
            ++kept;
            next_size = whole_msg_size(buf, kept_end, len);
        }
        if (chains[at] == NO_CHAIN)
            continue;
        long count = kept + chains[at];
        if (count > best_count || (count == best_count && kept_end < best_keep_end)) {
            best_keep_end = kept_end;
            best_drop_end = at;
            best_count = count;
        }
    }
    walk_into(buf, 0, best_keep_end, msgs);
    walk_into(buf, best_drop_end, len, msgs);
}

RuleTallies measure_traffic(const TrafficShape& shape, uint64_t seed, long reads, const ReadingCheck& check)
{
    TrafficModel model(shape, seed);
    ModelRead read;
    std::vector<tMsgSpan> reading;
    tReadingRoom room;
    std::vector<int16_t> chains;
    RuleTallies tallies;
    for (long i = 0; i < reads; ++i) {
        model.next_read(read);
        read_msgs(read.bytes.data(), read.bytes.size(), reading, room);
        tally_reading(read, reading, tallies.reader);
        if (check)
            check(read, reading);
        read_most_msgs_then_earliest_drop(read.bytes.data(), read.bytes.size(), reading, chains);
        tally_reading(read, reading, tallies.before);
    }
    return tallies;
}

ReadingTally& operator+=(ReadingTally& sum, const ReadingTally& more)
{
    sum.written += more.written;
    sum.lost += more.lost;
    sum.forged += more.forged;
    sum.stray_writes += more.stray_writes;
    sum.strays_losing += more.strays_losing;
    sum.strays_forging += more.strays_forging;
    sum.strays_erring += more.strays_erring;
    sum.wrong_reads += more.wrong_reads;
    sum.wrong_reads_scoring_more += more.wrong_reads_scoring_more;
    return sum;
}

double per_mille(uint64_t count, uint64_t written) { return written == 0 ? 0 : 1000.0 * double(count) / double(written); }

std::string tallies_head()
{
    char line[160];
    snprintf(line, sizeof line, "%-32s %11s | %-35s | %-35s", "stray writes", "written", "reader: lost, forged (per 1000)",
             "before: lost, forged (per 1000)");
    return line;
}

std::string tallies_line(const std::string& name, const RuleTallies& t)
{
    char line[160];
    snprintf(line, sizeof line,
             "%-32s %11" PRIu64 " | %9" PRIu64 " %9" PRIu64 " (%5.2f %5.2f) | %9" PRIu64 " %9" PRIu64 " (%6.1f %5.1f)",
             name.c_str(), t.reader.written, t.reader.lost, t.reader.forged, per_mille(t.reader.lost, t.reader.written),
             per_mille(t.reader.forged, t.reader.written), t.before.lost, t.before.forged,
             per_mille(t.before.lost, t.before.written), per_mille(t.before.forged, t.before.written));
    return line;
}

} // namespace kit
