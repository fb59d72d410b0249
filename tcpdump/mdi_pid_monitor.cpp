// The transport packets of the measured stream: the PIDs seen (at most 16,
// in ascending order), each PID's continuity counter with the interval's
// continuity errors, and the PAT and PMT that give each PID its type code.
#include "mdi_analysis.h"

#include "byte_order.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t PAT_PID = 0;
constexpr uint16_t NULL_PID = 0x1fff;
constexpr uint8_t TS_SYNC = 0x47;

struct tPidCode {
    uint16_t pid;
    const char* code;
};

const tPidCode pid_codes[] = {
    {0, "PAT "},  {1, "CAT "},  {16, "NIT "},   {17, "SDT "},   {18, "EIT "}, {19, "RST "},
    {20, "TIME"}, {21, "NSYN"}, {8160, "ECM "}, {8191, "NULL"},
};

struct tStreamTypeCode {
    uint8_t stream_type;
    const char* code;
};

const tStreamTypeCode stream_type_codes[] = {
    {1, "mpgv"},   {2, "mpgv"},   {128, "mpgv"}, {3, "mpga"},   {4, "mpga"},   {6, "ttex"},
    {15, "mp4a"},  {17, "mp4a"},  {16, "mp4v"},  {27, "h264"},  {129, "a52 "}, {130, "spu "},
    {131, "lpcm"}, {132, "sdds"}, {133, "dts "}, {145, "a52b"}, {146, "spub"}, {147, "lpcb"},
    {148, "sddb"},
};

// Copies four characters without a terminator, so the codes in both tables are padded to four and
// readers must go by length.
void set_code(tMdiPid& pid, const char* code)
{
    memcpy(pid.type_code, code, 4);
}

uint16_t ts_pid(const uint8_t* ts)
{
    return uint16_t((ts[1] & 0x1f) << 8 | ts[2]);
}

// The pointer is good until mdi_mon_set_new_pid sorts the table.
tMdiPid* find_pid(tMdiStream& stream, uint16_t pid)
{
    for (uint8_t i = 0; i < stream.pid_count; ++i)
        if (stream.pids[i].pid == pid)
            return &stream.pids[i];
    return nullptr;
}

// The PSI section of a transport packet behind its zero pointer field, and
// the bytes of the packet from there on; false when nothing of it is left.
bool section_of(const uint8_t* ts, const uint8_t** section, size_t* room)
{
    // Four header bytes, then the adaptation field with its length byte if its flag is set. A
    // length of 7 puts the section at 4 + 8 + 1 = 13; one of 255 gives 261, past the packet's 188
    // bytes.
    size_t at = 4;
    if (ts[3] & 0x20)
        at += 1 + size_t(ts[4]);
    at += 1; // pointer field, taken as zero
    if (at >= MDI_TS_PACKET)
        return false;
    *section = ts + at;
    *room = MDI_TS_PACKET - at;
    return true;
}

// The section length, bounded by what the packet holds.
bool section_length(const uint8_t* section, size_t room, size_t* length)
{
    if (room < 3)
        return false;
    size_t l = get_be16(section + 1) & 0x0fff;
    if (3 + l > room)
        return false;
    *length = l;
    return true;
}

void parse_pat(tMdiStream& stream, const uint8_t* ts)
{
    const uint8_t* section = nullptr;
    size_t room = 0;
    size_t length = 0;
    if (!section_of(ts, &section, &room) || !section_length(section, room, &length) || length < 9)
        return;
    // Nine bytes of the length are not entries: five of header behind the length field and four of
    // CRC. A length of 17 gives two entries.
    size_t programs = (length - 9) / 4;
    for (size_t i = 0; i < programs; ++i) {
        const uint8_t* entry = section + 8 + 4 * i;
        uint16_t pid = get_be16(entry + 2) & 0x1fff;
        // Program number 0 names the network PID. With several programs the last one's PMT PID
        // stands.
        if (get_be16(entry) != 0)
            stream.pmt_pid = pid;
        else
            stream.network_pid = pid;
    }
}

void parse_pmt(tMdiStream& stream, const uint8_t* ts)
{
    const uint8_t* section = nullptr;
    size_t room = 0;
    size_t length = 0;
    if (!section_of(ts, &section, &room) || !section_length(section, room, &length) || length < 13)
        return;
    size_t info = get_be16(section + 10) & 0x0fff;
    if (length < 13 + info)
        return;
    size_t at = 12 + info;
    // This ends the loop in front of the CRC: a length of 23 without program info gives 12 to 22,
    // two entries of five bytes.
    size_t end = at + (length - 13 - info);
    while (at + 5 <= end) {
        uint8_t stream_type = section[at];
        uint16_t pid = get_be16(section + at + 1) & 0x1fff;
        size_t es_info = get_be16(section + at + 3) & 0x0fff;
        tMdiPid* record = find_pid(stream, pid);
        if (record != nullptr) {
            record->stream_type = stream_type;
            mdi_set_pid_type_code(stream, *record);
        }
        // PIDs the PMT does not list, such as those of the PAT or null packets, get their code
        // here as well.
        for (uint8_t i = 0; i < stream.pid_count; ++i)
            if (memcmp(stream.pids[i].type_code, "----", 4) == 0)
                mdi_set_pid_type_code(stream, stream.pids[i]);
        at += 5 + es_info;
    }
}

// The order of the tests matters: a repeat without payload must be passed before the duplicate
// test, or it would use up the one duplicate this PID is allowed.
void check_continuity(tMdiPid& pid, const uint8_t* ts, uint32_t* cc_errors)
{
    uint8_t cc = ts[3] & 0x0f;
    uint8_t control = (ts[3] >> 4) & 0x03;
    if (cc == ((pid.last_cc + 1) & 0x0f)) {
        pid.last_cc = cc;
        return;
    }
    if (cc == pid.last_cc && (control == 2 || control == 0))
        return;
    if (cc == pid.last_cc && !pid.duplicate_seen) {
        pid.duplicate_seen = 1;
        return;
    }
    // The old counter stays, so after 5 and a signalled 9 a following 10 counts as an error.
    if ((ts[3] & 0x20) && (ts[5] & 0x80))
        return;
    *cc_errors += 1;
    // Taking over the new counter makes a jump count once: 5, 9, 10 is one error.
    pid.last_cc = cc;
}

} // namespace

// The frame and the count are copies in both loops below: a store to the
// analysis or through cc_errors could otherwise stand, for the compiler,
// for one to them, and they would be read again for every transport packet.
void mdi_find_ts_packets(tMdiAnalysis& a, tMdiPacket& packet)
{
    const tProtFrame f = a.walk.frame;
    uint16_t udp_length = get_be16(f.bytes + a.walk.udp_at + 4);
    size_t at = size_t(PROT_RTP_HEADER_OFS) + a.walk.extra;
    uint16_t count = 0;
    while (at < udp_length && count < MDI_MAX_TS_PACKETS && prot_frame_holds(f, at, MDI_TS_PACKET) &&
           f.bytes[at] == TS_SYNC) {
        // mdi_monitor_pids reads these positions, so it must run after this function and on the
        // same frame.
        a.ts_at[count++] = uint32_t(at);
        at += MDI_TS_PACKET;
    }
    a.ts_count = count;
    packet.ts_packets = count;
}

void mdi_monitor_pids(tMdiAnalysis& a, tMdiStream& stream, uint32_t* cc_errors)
{
    const uint8_t* bytes = a.walk.frame.bytes;
    uint16_t count = a.ts_count;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* ts = bytes + a.ts_at[i];
        uint16_t pid_value = ts_pid(ts);
        tMdiPid* pid = find_pid(stream, pid_value);
        if (pid == nullptr) {
            // The first packet of a PID has no earlier counter to compare with, so it is listed
            // and a table in it stays unread.
            mdi_mon_set_new_pid(a, stream, i);
            continue;
        }
        if (pid_value == PAT_PID)
            parse_pat(stream, ts);
        else if (stream.pmt_pid != 0 && pid_value == stream.pmt_pid)
            parse_pmt(stream, ts);
        // The counter of null packets is undefined, so it is not compared.
        if (pid_value == NULL_PID)
            continue;
        check_continuity(*pid, ts, cc_errors);
    }
}

void mdi_mon_set_new_pid(tMdiAnalysis& a, tMdiStream& stream, uint16_t index)
{
    // A PID that finds the table full is not remembered, so its next packet warns again.
    if (stream.pid_count >= MDI_MAX_NUMBER_OF_PIDS) {
        MDI_WARNING("MDI_MAX_NUMBER_OF_PIDS reached, can not add Pid");
        return;
    }
    const uint8_t* ts = a.walk.frame.bytes + a.ts_at[index];
    tMdiPid& pid = stream.pids[stream.pid_count++];
    pid = tMdiPid{};
    pid.pid = ts_pid(ts);
    pid.last_cc = ts[3] & 0x0f;
    set_code(pid, "----");
    // Sorting moves records, so the pid reference may name another one afterwards; its fields have
    // to be set before.
    std::sort(stream.pids, stream.pids + stream.pid_count,
              [](const tMdiPid& x, const tMdiPid& y) { return x.pid < y.pid; });
}

// The first match decides: fixed PIDs, then the network and PMT PIDs from the PAT, then the stream
// type. A PID with none of these gets dashes, which parse_pmt takes as the sign to try again.
void mdi_set_pid_type_code(const tMdiStream& stream, tMdiPid& pid)
{
    for (const tPidCode& row : pid_codes)
        if (row.pid == pid.pid) {
            set_code(pid, row.code);
            return;
        }
    if (pid.pid == stream.network_pid) {
        set_code(pid, "NET ");
        return;
    }
    if (pid.pid == stream.pmt_pid) {
        set_code(pid, "PMT ");
        return;
    }
    for (const tStreamTypeCode& row : stream_type_codes)
        if (row.stream_type == pid.stream_type) {
            set_code(pid, row.code);
            return;
        }
    set_code(pid, "----");
}
