/*
 * Describes message bodies as data and answers two questions about them: which fields a body has,
 * and how long it must be. The shared field lists come first, and the rows of the big table copy
 * them while the program starts, so a list must be defined above the table that uses it. layout_of
 * walks that table by message type and, where a type has several rows, by the body's first byte.
 * body_length_needed looks in a short list of fixed lengths first and then at the sizes in the
 * same table, without seeing a body. Both depend on the order of the rows, and nothing changes the
 * tables after start-up, so they need no locking once that is done.
 */
#include "body_layout_table.h"

#include "body_layouts.h"
#include "helpers.h"
#include "msg_types.h"

#include <vector>

namespace body_table {

// The named values of the line configuration's fields, as the system names
// them (the init_if arguments). 11, 20 and 21 share a name, and so do the
// other families: such a name is written as a number in a scenario.
const tIdText line_mode_names[] = {
    {11, "KORVA_ADSL_LINE_MODE"},   {12, "KORVA_ROUTER_LINE_MODE"}, {13, "KORVA_BRIDGE_LINE_MODE"},
    {14, "KORVA_ETH_LINE_MODE"},    {15, "KORVA_ETH_NO_PROTOCOL_LINE_MODE"},
    {20, "KORVA_ADSL_LINE_MODE"},   {21, "KORVA_ADSL_LINE_MODE"},   {22, "KORVA_BRIDGE_LINE_MODE"},
    {23, "KORVA_BRIDGE_LINE_MODE"}, {25, "KORVA_ROUTER_LINE_MODE"}, {36, "KORVA_VDSL_LINE_MODE"},
    {38, "KORVA_VDSL_BRIDGE_LINE_MODE"},
    {0, nullptr},
};
// The number 0 stands both for PPPOE and in the closing entry, so only the null name marks the end
// of such a list. A search that stopped at the number 0 would end at the first entry here.
const tIdText protocol_names[] = {
    {0, "PPPOE"}, {1, "PPPOA"}, {2, "IPOA"}, {3, "IP"}, {4, "EOA"}, {5, "PPTP"}, {6, "NO_PROT"}, {0, nullptr},
};
// Four modes for the LAN side. The WAN side has its own list, because 2 and 3 are named for the
// LAN only.
const tIdText lan_ip_mode_names[] = {
    {0, "STATIC_IP"}, {1, "DHCP_CLIENT"}, {2, "DHCP_SERVER"}, {3, "DHCP_AUTO"}, {0, nullptr},
};
// Numbers 0 and 1 mean the same as in the LAN list. A WAN mode byte of 2 or more has no name here.
const tIdText wan_ip_mode_names[] = {{0, "STATIC_IP"}, {1, "DHCP_CLIENT"}, {0, nullptr}};
// The sense is inverted: 0 is NAT switched on. A line configuration whose byte 92 is left at zero
// therefore asks for NAT, not for none.
const tIdText nat_mode_names[] = {{0, "NAT_ENABLED"}, {1, "NAT_DISABLED"}, {0, nullptr}};

// These numbers are compared with body byte 0 of a test start, and each is also the index of its
// name in test_type_names: 2 picks the ping layout here and "TEST_PING" there. A new type needs
// the number, the name at that index and a row under both test start messages.
constexpr uint8_t TEST_TYPE_PING = 2;
constexpr uint8_t TEST_TYPE_TRACEROUTE = 3;
// Types 4, 8, 13 and 15 share download_start_fields, so a change to that list changes the start of
// all four.
constexpr uint8_t TEST_TYPE_DOWNLOAD_4 = 4;
constexpr uint8_t TEST_TYPE_DOWNLOAD_8 = 8;
constexpr uint8_t TEST_TYPE_HTTP_DOWNLOAD = 13;
// The upload has its own field list, since a file size takes the place where the downloads have
// their repetitions, and later fields move with it.
constexpr uint8_t TEST_TYPE_FTP_UPLOAD = 14;
constexpr uint8_t TEST_TYPE_FTP_DOWNLOAD = 15;
constexpr uint8_t TEST_TYPE_VOIP_CALL = 11;
constexpr uint8_t TEST_TYPE_ATM_PING = 5;
constexpr uint8_t TEST_TYPE_VPI_VCI_SCAN = 6;
constexpr uint8_t TEST_TYPE_ATM_BERT = 10;
// Types without a constant, such as 7, 9 and 12, have no row of their own and are caught by the
// ANY_TEST_TYPE row, which names nothing but the type byte.
constexpr uint8_t TEST_TYPE_MDI = 18;
// The host text fills bytes 2 to 51 of a ping or traceroute start, and the next field begins at
// 52. The offsets after it are written out as numbers, so they don't follow if this width changes.
constexpr uint16_t TEST_HOST_LEN = 50;
// Bodies that the receiver reads whole, longer than their last named field.
constexpr uint16_t TEST_START_LEN = 217;
// The last named field, "capture", is the single byte 205, so the length is exactly its end. It
// still has to be given in the row, because body_length_needed reads the size given there and
// never works one out from the fields.
constexpr uint16_t LINE_CONFIG_LEN = 206;
// Ends with the flow control byte at 191. The named fields begin only at byte 165, so most of the
// body is counted in the length without being described.
constexpr uint16_t LINE_CONFIG_EXT_LEN = 192;
// Equals the end of voip_line_config_fields, whose last byte is "codec 8 on" at 147. A field added
// to that list needs a larger value here.
constexpr uint16_t VOIP_LINE_CONFIG_LEN = 148;
// Here the length does reach past the fields: the last one, the display netmask, covers bytes 76
// to 79, and the 74 bytes from 80 to 153 have no name.
constexpr uint16_t REMOTE_DISPLAY_CONFIG_LEN = 154;
// The two IP TV tests differ from byte 1 on: type 16 describes one stream, while type 17 starts a
// list of channels.
constexpr uint8_t TEST_TYPE_IP_TV = 16;
constexpr uint8_t TEST_TYPE_IP_TV_SCAN = 17;

// The test types by their names, for the log and for bodies written by field.
const char* const test_type_names[] = {
    "TEST_NONE_0",       "TEST_NONE_1",     "TEST_PING",          "TEST_TRACEROUTE",   "TEST_DOWNLOAD_4",
    "TEST_ATM_PING",     "TEST_VPI_VCI_SCAN", "TEST_HOLD",        "TEST_DOWNLOAD_8",   "TEST_FTP_SERVER",
    "TEST_ATM_BERT",     "TEST_VOIP_CALL",  "TEST_VOIP_WAIT",     "TEST_HTTP_DOWNLOAD", "TEST_FTP_UPLOAD",
    "TEST_FTP_DOWNLOAD", "TEST_IP_TV",      "TEST_IP_TV_SCAN",    "TEST_MDI",          "TEST_RETIRED_19",
    "TEST_NONE_20",      "TEST_NONE_21",    "TEST_DMT_LINE_QUALIFICATION",
};
// Comes to 23, so the last valid index is 22. A type byte out of a body can be as high as 255 and
// has to be checked against this count before it is used as an index. Being taken from the array,
// the count follows when a name is added at the end; a name inserted in the middle would shift the
// numbers of all later ones.
const size_t TEST_TYPE_COUNT = sizeof test_type_names / sizeof test_type_names[0];

// The fields follow each other without a gap: the server text covers 2 to 81, the group starts at
// 82, and "caching ms" ends at byte 158. The remaining 58 bytes of the 217 that a test start has
// are unnamed.
const std::vector<tBodyField> ip_tv_start_fields = {
    {0, Kind::TEST_TYPE, "test type"},       {1, Kind::BYTE, "protocol"},        {2, Kind::TEXT, "server or source", 80},
    {82, Kind::IPV4, "group"},          {86, Kind::LE16, "port"},           {88, Kind::TEXT, "path", 60},
    {148, Kind::LE16, "value limit"},   {150, Kind::LE16, "zap-time limit"}, {152, Kind::LE16, "rate limit"},
    {154, Kind::BYTE, "IGMP version"},  {155, Kind::BYTE, "RTSP transport"}, {156, Kind::BYTE, "kasenna"},
    {157, Kind::LE16, "caching ms"},
};

// The count, the dwell and the first two channels of the list.
const std::vector<tBodyField> ip_tv_scan_start_fields = {
    {0, Kind::TEST_TYPE, "test type"}, {1, Kind::BYTE, "channels"},         {2, Kind::BYTE, "IGMP version"},
    {3, Kind::BYTE, "dwell s"},        {4, Kind::BYTE, "channel 1"},        {5, Kind::IPV4, "channel 1 group"},
    {9, Kind::LE16, "channel 1 port"}, {11, Kind::BYTE, "channel 2"},       {12, Kind::IPV4, "channel 2 group"},
    {16, Kind::LE16, "channel 2 port"},
};

// Words 28 to 34 of the player's counter block, the tail of its reports.
const char* const ip_tv_tail_words[] = {"word 28", "word 29", "word 30", "word 31", "word 32", "word 33", "word 34"};

// Builds the field list of an IP TV report: the report's own fields, then seven LE32 words from
// offset "tail" on. "fields" is a private copy, so the caller's list is untouched. "tail" must be
// the first byte after the report's own last field, and nothing checks this. In MSG_IPTV_STATS_UDP
// the flag is byte 15 and the tail 16, so the words lie at 16, 20 and so on to 40, and the body
// ends at 44.
std::vector<tBodyField> ip_tv_report(std::vector<tBodyField> fields, uint16_t tail)
{
    // The 7 has to match the number of names in ip_tv_tail_words, or the loop reads past that
    // array. The cast is needed because the sum is an int, which the braces would refuse to narrow
    // to the 16-bit offset.
    for (uint16_t i = 0; i < 7; ++i)
        fields.push_back({uint16_t(tail + 4 * i), Kind::LE32, ip_tv_tail_words[i]});
    return fields;
}

// The host form byte has to stay directly before the host: a HOST field is read as an address or
// as text according to the byte in front of it. Moving either one alone would make it depend on
// some other field.
const std::vector<tBodyField> ping_start_fields = {
    {0, Kind::TEST_TYPE, "test type"}, {1, Kind::BYTE, "host form"},  {2, Kind::HOST, "host", TEST_HOST_LEN},
    {52, Kind::LE32, "count"},    {56, Kind::LE16, "interval"}, {58, Kind::LE16, "size"},
    {60, Kind::BYTE, "pmtu mode"},
};

// The dial target is plain text with no form byte before it, so it begins at byte 1 and its 50
// bytes end at 50, one byte earlier than the host of a ping.
const std::vector<tBodyField> voip_call_start_fields = {
    {0, Kind::TEST_TYPE, "test type"}, {1, Kind::TEXT, "dial target", 50}, {51, Kind::BYTE, "with emulator"}};

// The first 52 bytes are the same as in a ping start, but then the two part. The bytes 0A 00 03 00
// at offset 52 are 10 hops and 3 probes here, whereas the ping list would read them as a count of
// 196618. The type byte must therefore be right before the rest means anything.
const std::vector<tBodyField> traceroute_start_fields = {
    {0, Kind::TEST_TYPE, "test type"},  {1, Kind::BYTE, "host form"}, {2, Kind::HOST, "host", TEST_HOST_LEN},
    {52, Kind::LE16, "max hops"}, {54, Kind::LE16, "probes"},   {56, Kind::LE16, "wait"},
};

// 252's line info record, after the sub-id (sub-ids 1, 4 and 5).
const std::vector<tBodyField> xdsl_line_info_fields = {
    {0, Kind::BYTE, "sub-id"},        {1, Kind::LINE_STATE, "line state"},     {5, Kind::BYTE, "open mode"},
    {6, Kind::BYTE, "trellis"},       {7, Kind::LE32, "latency path"},   {11, Kind::LE16, "full inits"},
    {13, Kind::LE16, "failed full inits"},
};

// 252's table chunks, after the sub-id (sub-ids 8, 9 and 13).
const std::vector<tBodyField> xdsl_chunk_fields = {
    {0, Kind::BYTE, "sub-id"}, {1, Kind::BYTE, "transfer"}, {2, Kind::BYTE, "chunk"}, {3, Kind::LE16, "remaining"},
};

// The password takes bytes 194 to 216, so this list ends exactly at TEST_START_LEN. There is no
// room for another field behind it: a further one would need a longer body, and with it a new
// length for every test type. The password has the kind SECRET to keep it out of the log.
const std::vector<tBodyField> download_start_fields = {
    {0, Kind::TEST_TYPE, "test type"},       {1, Kind::TEXT, "server", 80},       {81, Kind::TEXT, "path", 60},
    {141, Kind::LE16, "repetitions"},   {143, Kind::BYTE, "connections"},    {144, Kind::TEXT, "user", 50},
    {194, Kind::SECRET, "password", 23},
};

// Like a download up to byte 140. The four-byte size at 141 then moves the user from 144 to 147
// and the password from 194 to 197, and the password is 20 bytes instead of 23, so that the list
// again ends at 217. Read with this list, a download's password would begin inside the plain user
// field, which is why the two must not be mixed up.
const std::vector<tBodyField> upload_start_fields = {
    {0, Kind::TEST_TYPE, "test type"},     {1, Kind::TEXT, "server", 80},     {81, Kind::TEXT, "file", 60},
    {141, Kind::LE32, "size"},        {145, Kind::LE16, "repetitions"}, {147, Kind::TEXT, "user", 50},
    {197, Kind::SECRET, "password", 20},
};

// Short and without gaps: the last field is byte 10, and the other 206 bytes of the test start are
// unnamed. The group is an IPV4 field, so its last octet comes first in the body.
const std::vector<tBodyField> mdi_start_fields = {
    {0, Kind::TEST_TYPE, "test type"},  {1, Kind::BYTE, "MDI mode"}, {2, Kind::LE16, "search time"},
    {4, Kind::IPV4, "group"},      {8, Kind::LE16, "port"},     {10, Kind::BYTE, "identification loss"},
};

// One id byte and thirteen counters of four bytes: 1 + 4 * 13 = 53. The four records of
// MSG_IF_STATISTICS start at multiples of it, 0, 53, 106 and 159, which are written there as plain
// numbers and have to be changed by hand along with it.
constexpr uint16_t COUNTER_RECORD_LEN = 53;
// Stops the build when the number of counters changes without the record length, since the second
// record and those after it would otherwise be read from the wrong place.
static_assert(COUNTER_RECORD_LEN == 1 + 4 * COUNTER_COUNT, "an interface id and the counters");

// The position in the list gives the place in the record: counter i is the LE32 at 1 + 4 * i after
// the record's start. "rx bytes", i = 5, is at 21 and "tx bytes", i = 12, at 49. Swapping two
// names would therefore label the values wrongly. A name left out would compile and leave a null
// pointer at the end.
const char* const counter_names[COUNTER_COUNT] = {
    "rx packets", "rx errors", "rx dropped", "rx fifo errors", "rx frame errors", "rx bytes", "tx packets",
    "tx errors",  "tx dropped", "tx fifo errors", "tx carrier errors", "collisions", "tx bytes",
};

// VPI comes before VCI here, and VPI is one byte, while in the sent and reply messages of the same
// test both are LE16.
const std::vector<tBodyField> atm_ping_start_fields = {
    {0, Kind::TEST_TYPE, "test type"}, {1, Kind::LE16, "cell time-out"}, {3, Kind::BYTE, "VPI"},
    {4, Kind::LE16, "VCI"},       {6, Kind::LE32, "cells"},         {10, Kind::BYTE, "loopback kind"},
};

// The VPI range is two single bytes and the VCI range two LE16 values, so the VCIs begin at 3. The
// list ends at byte 12, after the four-byte cell count.
const std::vector<tBodyField> vpi_vci_scan_start_fields = {
    {0, Kind::TEST_TYPE, "test type"},      {1, Kind::BYTE, "first VPI"}, {2, Kind::BYTE, "last VPI"},
    {3, Kind::LE16, "first VCI"},      {5, Kind::LE16, "last VCI"},  {7, Kind::LE16, "cell time-out"},
    {9, Kind::LE32, "cells per probe"},
};

// The order is the other way round from an ATM ping: the VCI is at 1 and the VPI at 3. Copying
// these two fields from one list to the other would exchange their bytes without any error.
const std::vector<tBodyField> atm_bert_start_fields = {
    {0, Kind::TEST_TYPE, "test type"},  {1, Kind::LE16, "VCI"},          {3, Kind::BYTE, "VPI"},
    {4, Kind::BYTE, "pattern"},    {5, Kind::LE16, "user word"},    {7, Kind::LE16, "block length"},
    {9, Kind::LE32, "rate"},
};

// Shared by the sent and the reply message of the VP scan, so a change to one changes both.
const std::vector<tBodyField> vpi_fields = {{0, Kind::LE16, "VPI"}};
// Shared by the two VC scan messages. The ATM ping messages carry the same pair, but behind a
// four-byte tag, and so have rows with their own offsets.
const std::vector<tBodyField> vpi_vci_fields = {{0, Kind::LE16, "VPI"}, {2, Kind::LE16, "VCI"}};

// Covers all 148 bytes without a gap. The eight codecs are pairs of a codec byte and an on byte:
// codec n is at 132 + 2 * (n - 1) and its switch one byte further, which puts codec 8 at 146 and
// 147.
const std::vector<tBodyField> voip_line_config_fields = {
    {0, Kind::BYTE, "line kind"},
    {1, Kind::TEXT, "SIP user", 50},
    {51, Kind::SECRET, "SIP password", 20},
    {71, Kind::TEXT, "caller id", 50},
    {121, Kind::BYTE, "answer mode"},
    {122, Kind::BYTE, "silence suppression"},
    {123, Kind::LE16, "jitter buffer fixed"},
    {125, Kind::LE16, "jitter buffer minimum"},
    {127, Kind::LE16, "jitter buffer maximum"},
    {129, Kind::LE16, "jitter buffer value 4"},
    {131, Kind::BYTE, "jitter buffer mode"},
    {132, Kind::BYTE, "codec 1"},
    {133, Kind::BYTE, "codec 1 on"},
    {134, Kind::BYTE, "codec 2"},
    {135, Kind::BYTE, "codec 2 on"},
    {136, Kind::BYTE, "codec 3"},
    {137, Kind::BYTE, "codec 3 on"},
    {138, Kind::BYTE, "codec 4"},
    {139, Kind::BYTE, "codec 4 on"},
    {140, Kind::BYTE, "codec 5"},
    {141, Kind::BYTE, "codec 5 on"},
    {142, Kind::BYTE, "codec 6"},
    {143, Kind::BYTE, "codec 6 on"},
    {144, Kind::BYTE, "codec 7"},
    {145, Kind::BYTE, "codec 7 on"},
    {146, Kind::BYTE, "codec 8"},
    {147, Kind::BYTE, "codec 8 on"},
};

// The row that uses this list gives no size. The required length, 265, stands in a1tBodyLength and
// equals the end of "TOS" at byte 264, so a field added here has to be followed by a change there.
const std::vector<tBodyField> voip_line_activate_fields = {
    {0, Kind::BYTE, "account"},
    {1, Kind::TEXT, "registrar", 50},
    {51, Kind::BYTE, "outbound proxy on"},
    {52, Kind::TEXT, "outbound proxy", 50},
    {102, Kind::LE16, "outbound proxy port"},
    {104, Kind::TEXT, "user agent", 20},
    {124, Kind::TEXT, "realm", 30},
    {154, Kind::LE16, "bind port"},
    {156, Kind::LE16, "registrar port"},
    {158, Kind::BYTE, "STUN on"},
    {159, Kind::TEXT, "STUN server", 50},
    {209, Kind::TEXT, "authentication user", 50},
    {259, Kind::BYTE, "qualify"},
    {260, Kind::LE16, "expiry"},
    {262, Kind::BYTE, "DTMF mode"},
    {263, Kind::BYTE, "remove all bindings"},
    {264, Kind::BYTE, "TOS"},
};

// The first matching row wins, so a type's ANY_TEST_TYPE row has to come after its rows for single
// values; placed earlier it would hide them. Every row of one type must give the same size,
// because body_length_needed can't tell them apart. MSG_TEST_START and MSG_TEST_START_EXT have the
// same set of rows, to be kept in step. Bytes may stay unnamed, such as 0 and 82 to 85 of the line
// configuration. The 0 before a list of named values fills the width, so that the list lands in
// the right member.
const std::vector<tBodyLayout> a1tBodyLayout = {
    {MSG_LINE_CONFIG,
     ANY_TEST_TYPE,
     {
         {1, Kind::BYTE, "line mode", 0, line_mode_names},
         {2, Kind::BYTE, "protocol", 0, protocol_names},
         {3, Kind::BYTE, "VPI"},
         {4, Kind::LE16, "VCI"},
         {6, Kind::BYTE, "encapsulation"},
         {7, Kind::TEXT, "PPP user", 50},
         {57, Kind::SECRET, "PPP password", 20},
         {77, Kind::BYTE, "fixed PPP address on"},
         {78, Kind::IPV4, "fixed PPP address"},
         {86, Kind::BYTE, "WAN address alias"},
         {87, Kind::BYTE, "PPP hold time"},
         {88, Kind::IPV4, "PPTP server"},
         {92, Kind::BYTE, "NAT mode", 0, nat_mode_names},
         {93, Kind::BYTE, "LAN IP mode", 0, lan_ip_mode_names},
         {94, Kind::IPV4, "LAN address"},
         {98, Kind::IPV4, "LAN netmask"},
         {102, Kind::IPV4, "LAN gateway"},
         {106, Kind::IPV4, "DHCP pool start"},
         {110, Kind::IPV4, "DHCP pool end"},
         {114, Kind::TEXT, "DHCP domain", 50},
         {164, Kind::LE32, "lease time"},
         {168, Kind::LE16, "LAN lease wait"},
         {170, Kind::MAC_REVERSED, "LAN MAC"},
         {176, Kind::BYTE, "WAN IP mode", 0, wan_ip_mode_names},
         {177, Kind::IPV4, "WAN address"},
         {181, Kind::IPV4, "WAN netmask"},
         {185, Kind::IPV4, "WAN gateway"},
         {189, Kind::LE16, "WAN lease wait"},
         {191, Kind::MAC_REVERSED, "WAN MAC"},
         {197, Kind::IPV4, "DNS 1"},
         {201, Kind::IPV4, "DNS 2"},
         {205, Kind::BYTE, "capture"},
     },
     LINE_CONFIG_LEN},
    {MSG_LINE_CONFIG_EXT,
     ANY_TEST_TYPE,
     {
         {165, Kind::BYTE, "PVC 1 on"},
         {166, Kind::BYTE, "PVC 1 VPI"},
         {167, Kind::LE16, "PVC 1 VCI"},
         {170, Kind::BYTE, "PVC 2 on"},
         {171, Kind::BYTE, "PVC 2 VPI"},
         {172, Kind::LE16, "PVC 2 VCI"},
         {175, Kind::BYTE, "PVC 3 on"},
         {176, Kind::BYTE, "PVC 3 VPI"},
         {177, Kind::LE16, "PVC 3 VCI"},
         {180, Kind::BYTE, "LAN VLAN on"},
         {181, Kind::LE16, "LAN VLAN id"},
         {184, Kind::BYTE, "WAN VLAN on"},
         {185, Kind::LE16, "WAN VLAN id"},
         {188, Kind::BYTE, "PHY fixed"},
         {189, Kind::BYTE, "PHY 10 Mbit/s"},
         {190, Kind::BYTE, "PHY half duplex"},
         {191, Kind::BYTE, "PHY flow control off"},
     },
     LINE_CONFIG_EXT_LEN},
    {MSG_IF_STATISTICS,
     ANY_TEST_TYPE,
     {
         {0, Kind::IF_COUNTERS, "record 1", COUNTER_RECORD_LEN},
         {53, Kind::IF_COUNTERS, "record 2", COUNTER_RECORD_LEN},
         {106, Kind::IF_COUNTERS, "record 3", COUNTER_RECORD_LEN},
         {159, Kind::IF_COUNTERS, "record 4", COUNTER_RECORD_LEN},
     }},
    {MSG_LINE_STATUS,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "ok"},
         {1, Kind::RESULT, "cause"},
         {2, Kind::BYTE, "pppd ended normally"},
         {3, Kind::BYTE, "pppd exit code"},
         {4, Kind::BYTE, "init_if ended normally"},
         {5, Kind::BYTE, "init_if exit code"},
         {6, Kind::BYTE, "ipmasq ended normally"},
         {7, Kind::BYTE, "ipmasq exit code"},
         {8, Kind::BYTE, "wan_ip_alias ended normally"},
         {9, Kind::BYTE, "wan_ip_alias exit code"},
         {10, Kind::BYTE, "stop time-out"},
     }},
    {MSG_PPP_IP_UP,
     ANY_TEST_TYPE,
     {{0, Kind::IPV4, "local"}, {4, Kind::IPV4, "remote"}, {8, Kind::IPV4, "DNS 1"}, {12, Kind::IPV4, "DNS 2"}}},
    {MSG_PPP_IP_DOWN, ANY_TEST_TYPE, {{0, Kind::LE32, "value 1"}, {4, Kind::LE32, "value 2"}, {8, Kind::LE32, "value 3"}}},
    {MSG_PPP_EVENT, ANY_TEST_TYPE, {{0, Kind::BYTE, "event"}, {1, Kind::BYTE, "received"}}},
    {MSG_DHCP_LEASE,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "interface"},
         {1, Kind::BYTE, "status"},
         {2, Kind::BYTE, "auto"},
         {3, Kind::IPV4, "address"},
         {7, Kind::IPV4, "netmask"},
         {11, Kind::IPV4, "gateway"},
         {15, Kind::LE32, "lease time"},
         {19, Kind::IPV4, "DNS 1"},
         {23, Kind::IPV4, "DNS 2"},
     }},
    {MSG_TEST_START, TEST_TYPE_PING, ping_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_TRACEROUTE, traceroute_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_DOWNLOAD_4, download_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_DOWNLOAD_8, download_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_HTTP_DOWNLOAD, download_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_FTP_DOWNLOAD, download_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_FTP_UPLOAD, upload_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_VOIP_CALL, voip_call_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_ATM_PING, atm_ping_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_VPI_VCI_SCAN, vpi_vci_scan_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_ATM_BERT, atm_bert_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_MDI, mdi_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_IP_TV, ip_tv_start_fields, TEST_START_LEN},
    {MSG_TEST_START, TEST_TYPE_IP_TV_SCAN, ip_tv_scan_start_fields, TEST_START_LEN},
    {MSG_TEST_START, ANY_TEST_TYPE, {{0, Kind::TEST_TYPE, "test type"}}, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_PING, ping_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_TRACEROUTE, traceroute_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_DOWNLOAD_4, download_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_DOWNLOAD_8, download_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_HTTP_DOWNLOAD, download_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_FTP_DOWNLOAD, download_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_FTP_UPLOAD, upload_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_VOIP_CALL, voip_call_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_ATM_PING, atm_ping_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_VPI_VCI_SCAN, vpi_vci_scan_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_ATM_BERT, atm_bert_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_MDI, mdi_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_IP_TV, ip_tv_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, TEST_TYPE_IP_TV_SCAN, ip_tv_scan_start_fields, TEST_START_LEN},
    {MSG_TEST_START_EXT, ANY_TEST_TYPE, {{0, Kind::TEST_TYPE, "test type"}}, TEST_START_LEN},
    {MSG_MDI_RESULT,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "valid"},
         {2, Kind::IPV4, "group"},
         {6, Kind::LE16, "port"},
         {8, Kind::LE32, "IP rate"},
         {12, Kind::LE32, "delay factor term"},
         {16, Kind::LE32, "media total"},
         {20, Kind::LE16, "packets"},
         {22, Kind::LE32, "total packets"},
         {26, Kind::BYTE, "loss counted"},
         {27, Kind::LE16, "lost"},
         {29, Kind::LE32, "total lost"},
         {33, Kind::LE16, "continuity errors"},
         {35, Kind::LE32, "total continuity errors"},
         {39, Kind::BYTE, "PID count"},
         {136, Kind::TEXT, "structure", 48},
         {184, Kind::BYTE, "MPEG-TS"},
     }},
    {MSG_MDI_SUMMARY,
     ANY_TEST_TYPE,
     {
         {0, Kind::LE32, "results"},
         {4, Kind::IPV4, "group"},
         {8, Kind::LE16, "port"},
         {10, Kind::LE32, "minimum IP rate"},
         {14, Kind::LE32, "maximum IP rate"},
         {18, Kind::LE32, "mean IP rate"},
         {22, Kind::BYTE, "loss counted"},
         {23, Kind::LE32, "total packets"},
         {27, Kind::LE32, "total lost"},
         {31, Kind::LE32, "total continuity errors"},
         {35, Kind::LE32, "minimum delay factor"},
         {39, Kind::LE32, "maximum delay factor"},
         {43, Kind::LE32, "mean delay factor"},
         {47, Kind::LE32, "minimum lost"},
         {51, Kind::LE32, "maximum lost"},
         {55, Kind::LE32, "minimum loss ratio"},
         {59, Kind::LE32, "maximum loss ratio"},
         {63, Kind::LE32, "minimum continuity errors"},
         {67, Kind::LE32, "maximum continuity errors"},
         {71, Kind::BYTE, "PID count"},
         {168, Kind::TEXT, "structure", 48},
         {216, Kind::BYTE, "MPEG-TS"},
     }},
    {MSG_VOIP_LINE_CONFIG, ANY_TEST_TYPE, voip_line_config_fields, VOIP_LINE_CONFIG_LEN},
    {MSG_VOIP_LINE_ACTIVATE, ANY_TEST_TYPE, voip_line_activate_fields},
    {MSG_VOIP_LINE_STATUS, ANY_TEST_TYPE, {{0, Kind::BYTE, "active"}, {1, Kind::RESULT, "cause"}}},
    {MSG_VOIP_REGISTRATION,
     ANY_TEST_TYPE,
     {{0, Kind::BYTE, "result"},
      {1, Kind::BYTE, "detail"},
      {2, Kind::IPV4, "address 1"},
      {6, Kind::IPV4, "address 2"},
      {10, Kind::IPV4, "address 3"}}},
    {MSG_VOIP_CALL_END, ANY_TEST_TYPE, {{0, Kind::BYTE, "cause"}}},
    {MSG_VOIP_RTP_STATS,
     ANY_TEST_TYPE,
     {
         {0, Kind::LE16, "statistic X"},
         {2, Kind::LE16, "statistic Y"},
         {4, Kind::LE16, "round-trip ms"},
         {6, Kind::LE16, "statistic X average"},
         {8, Kind::LE16, "statistic X minimum"},
         {10, Kind::LE16, "statistic X maximum"},
         {12, Kind::LE16, "statistic Y average"},
         {14, Kind::LE16, "statistic Y minimum"},
         {16, Kind::LE16, "statistic Y maximum"},
         {18, Kind::LE32, "passed through"},
         {22, Kind::LE16, "round-trip average"},
         {24, Kind::LE16, "round-trip minimum"},
         {26, Kind::LE16, "round-trip maximum"},
     }},
    {MSG_VOIP_CALL_SUMMARY,
     ANY_TEST_TYPE,
     {
         {2, Kind::BYTE, "codec"},
         {5, Kind::LE16, "jitter"},
         {7, Kind::LE16, "interval loss rate"},
         {9, Kind::LE32, "packets"},
         {13, Kind::LE32, "value 2"},
         {17, Kind::LE16, "jitter average"},
         {19, Kind::LE16, "jitter minimum"},
         {21, Kind::LE16, "jitter maximum"},
         {23, Kind::LE16, "call loss rate"},
         {25, Kind::LE16, "interval loss rate minimum"},
         {27, Kind::LE16, "interval loss rate maximum"},
         {29, Kind::LE32, "lost"},
         {33, Kind::LE32, "buffer events"},
         {37, Kind::LE32, "value 3"},
     }},
    {MSG_IPTV_INFO, ANY_TEST_TYPE, {{53, Kind::LE32, "info word"}}},
    {MSG_IPTV_STREAM_INFO,
     ANY_TEST_TYPE,
     {{32, Kind::LE16, "value 1"}, {64, Kind::LE16, "value 2"}, {96, Kind::LE16, "value 3"},
      {128, Kind::LE16, "value 4"}}},
    {MSG_IPTV_COUNTERS,
     ANY_TEST_TYPE,
     {{2, Kind::LE32, "extra counter"},
      {6, Kind::LE16, "value W"},
      {8, Kind::LE16, "max value W"},
      {10, Kind::LE32, "counter 1"},
      {14, Kind::LE32, "counter 2"},
      {18, Kind::LE32, "counter 3"}}},
    {MSG_IPTV_STATS_UDP,
     ANY_TEST_TYPE,
     ip_tv_report({{2, Kind::BYTE, "rating"},
                   {3, Kind::LE16, "rated value"},
                   {5, Kind::LE16, "max rated value"},
                   {7, Kind::LE16, "zap time"},
                   {9, Kind::LE16, "max zap time"},
                   {11, Kind::LE16, "rate"},
                   {13, Kind::LE16, "max rate"},
                   {15, Kind::BYTE, "flag"}},
                  16)},
    {MSG_IPTV_STATS_NET,
     ANY_TEST_TYPE,
     ip_tv_report({{2, Kind::BYTE, "rating"},
                   {3, Kind::LE16, "rated value"},
                   {5, Kind::LE16, "max rated value"},
                   {7, Kind::LE16, "rate"},
                   {9, Kind::LE16, "max rate"},
                   {11, Kind::TEXT, "label", 20},
                   {31, Kind::BYTE, "flag"}},
                  32)},
    {MSG_IPTV_STATS_EXT,
     ANY_TEST_TYPE,
     {{2, Kind::LE32, "word 0"},
      {110, Kind::LE32, "word 27"},
      {114, Kind::LE32, "extra value 1"},
      {118, Kind::BYTE, "extra byte"},
      {119, Kind::LE32, "extra value 2"},
      {123, Kind::LE16, "min rated value"},
      {125, Kind::LE16, "max rated value"}}},
    {MSG_IPTV_RESULT_UDP,
     ANY_TEST_TYPE,
     ip_tv_report({{2, Kind::LE16, "mean rated value"},
                   {4, Kind::LE16, "max rated value"},
                   {6, Kind::LE16, "mean zap time"},
                   {8, Kind::LE16, "max zap time"},
                   {10, Kind::LE16, "mean rate"},
                   {12, Kind::LE16, "max rate"},
                   {14, Kind::LE32, "good s"},
                   {18, Kind::LE32, "bad s"},
                   {22, Kind::BYTE, "flag"}},
                  23)},
    {MSG_IPTV_RESULT_NET,
     ANY_TEST_TYPE,
     ip_tv_report({{2, Kind::LE16, "mean rated value"},
                   {4, Kind::LE16, "max rated value"},
                   {6, Kind::LE16, "mean rate"},
                   {8, Kind::LE16, "max rate"},
                   {10, Kind::LE32, "good s"},
                   {14, Kind::LE32, "bad s"},
                   {18, Kind::TEXT, "label", 20},
                   {38, Kind::BYTE, "flag"}},
                  39)},
    {MSG_IPTV_ZAP_RESULT,
     ANY_TEST_TYPE,
     {{0, Kind::BYTE, "channel"}, {1, Kind::BYTE, "ok"}, {2, Kind::LE16, "zap time"}}},
    {MSG_IPTV_SCAN_RESULT,
     ANY_TEST_TYPE,
     {{0, Kind::BYTE, "valid"}, {1, Kind::LE16, "min zap time"}, {3, Kind::LE16, "max zap time"},
      {5, Kind::LE16, "mean zap time"}}},
    {MSG_VOIP_QUALITY,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "R"},
         {1, Kind::BYTE, "MOS x 10"},
         {2, Kind::BYTE, "minimum MOS x 10"},
         {3, Kind::BYTE, "maximum MOS x 10"},
         {4, Kind::BYTE, "best-case MOS x 10"},
         {5, Kind::BYTE, "last interval R"},
         {6, Kind::BYTE, "last interval MOS x 10"},
     }},
    {MSG_TEST_RESULT,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "ok"},
         {1, Kind::RESULT, "result"},
         {2, Kind::BYTE, "program ended"},
         {3, Kind::BYTE, "exit info valid"},
         {4, Kind::BYTE, "exit code reported"},
         {5, Kind::BYTE, "exit code"},
         {6, Kind::HIGH_FIRST16, "transfer value"},
     }},
    {MSG_ATM_PING_SENT, ANY_TEST_TYPE, {{0, Kind::LE32, "tag"}, {4, Kind::LE16, "VPI"}, {6, Kind::LE16, "VCI"}}},
    {MSG_ATM_PING_REPLY,
     ANY_TEST_TYPE,
     {{0, Kind::LE32, "tag"}, {4, Kind::LE16, "VPI"}, {6, Kind::LE16, "VCI"}, {8, Kind::LE16, "round-trip us"}}},
    {MSG_ATM_PING_END,
     ANY_TEST_TYPE,
     {
         {0, Kind::LE32, "sent"},
         {4, Kind::LE32, "replies"},
         {8, Kind::LE32, "lost"},
         {12, Kind::LE32, "elapsed us"},
         {16, Kind::LE32, "min us"},
         {20, Kind::LE32, "average us"},
         {24, Kind::LE32, "max us"},
     }},
    {MSG_VPI_VCI_SCAN_RESULT, ANY_TEST_TYPE, {{0, Kind::BYTE, "found"}}},
    {MSG_VP_SCAN_SENT, ANY_TEST_TYPE, vpi_fields},
    {MSG_VP_SCAN_REPLY, ANY_TEST_TYPE, vpi_fields},
    {MSG_VC_SCAN_SENT, ANY_TEST_TYPE, vpi_vci_fields},
    {MSG_VC_SCAN_REPLY, ANY_TEST_TYPE, vpi_vci_fields},
    {MSG_ATM_BERT_INSERT_ERRORS, ANY_TEST_TYPE, {{0, Kind::BYTE, "bit errors"}}},
    {MSG_ATM_BERT_RESULT,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "sync"},
         {1, Kind::LE32, "bits"},
         {5, Kind::LE32, "bit errors"},
         {9, Kind::LE16, "blocks"},
         {11, Kind::LE16, "errored blocks"},
     }},
    {MSG_TEXT_FILE_REQ,
     ANY_TEST_TYPE,
     {{0, Kind::BYTE, "mode"}, {1, Kind::TEXT, "path", 100}, {101, Kind::LE16, "first line"}, {103, Kind::LE16, "lines"}}},
    {MSG_DATE_TIME,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "day"},
         {1, Kind::BYTE, "month"},
         {2, Kind::YEAR, "year"},
         {3, Kind::BYTE, "hour"},
         {4, Kind::BYTE, "minute"},
         {5, Kind::MAC, "MAC"},
         {11, Kind::BYTE, "xDSL hardware version"},
         {12, Kind::BYTE, "filter ident"},
         {15, Kind::BYTE, "bHardwareVersion_DeviceID"},
     }},
    {MSG_APPL_STARTED,
     ANY_TEST_TYPE,
     {{0, Kind::BYTE, "QurId"}, {13, Kind::LE16, "LastMsgID"}, {15, Kind::LE16, "LastXdslIndCommand"}}},
    {MSG_PING_TIMEOUT,
     ANY_TEST_TYPE,
     {{0, Kind::BYTE, "line-mode id"}, {1, Kind::BYTE, "test id"}, {2, Kind::LE32, "sequence"}}},
    {MSG_PING_REPLY,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "line-mode id"},
         {1, Kind::BYTE, "test id"},
         {2, Kind::LE32, "sequence"},
         {6, Kind::BYTE, "TTL"},
         {7, Kind::LE32, "round-trip us"},
     }},
    {MSG_PING_END,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "line-mode id"},
         {1, Kind::BYTE, "test id"},
         {2, Kind::LE32, "sent"},
         {6, Kind::LE32, "replies"},
         {10, Kind::LE32, "duplicates"},
         {14, Kind::LE32, "errors"},
         {18, Kind::LE32, "min us"},
         {22, Kind::LE32, "average us"},
         {26, Kind::LE32, "max us"},
         {30, Kind::LE32, "run time ms"},
         {34, Kind::BYTE, "error index"},
     }},
    {MSG_TRACEROUTE_HOP,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "line-mode id"},
         {1, Kind::BYTE, "test id"},
         {2, Kind::LE16, "hop"},
         {4, Kind::LE16, "probes answered"},
         {6, Kind::BYTE, "has address"},
         {7, Kind::TEXT, "host name", 50},
         {57, Kind::IPV4, "address"},
         {61, Kind::LE16, "round-trip 0.1 ms"},
         {63, Kind::LE16, "probes lost"},
     }},
    {MSG_TEXT_FILE_LINE,
     ANY_TEST_TYPE,
     {{0, Kind::BYTE, "found"}, {1, Kind::BYTE, "end of file"}, {2, Kind::LE16, "line"}, {4, Kind::TEXT, "text"}}},
    {MSG_FILE_CHUNK,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "data read"},
         {1, Kind::LE32, "file size"},
         {5, Kind::LE32, "chunk"},
         {9, Kind::BYTE, "chunk size"},
         {10, Kind::BYTE, "bytes read"},
     }},
    {MSG_FILE_CHUNK_REQ,
     ANY_TEST_TYPE,
     {{0, Kind::TEXT, "path", 100}, {100, Kind::LE32, "chunk"}, {104, Kind::BYTE, "chunk size"}}},
    {MSG_TRANSFER_PROGRESS,
     ANY_TEST_TYPE,
     {
         {0, Kind::BYTE, "line-mode id"},
         {1, Kind::BYTE, "test id"},
         {2, Kind::LE16, "repetition"},
         {4, Kind::LE32, "bytes done"},
         {8, Kind::LE32, "bytes in all"},
         {12, Kind::BYTE, "percent"},
         {13, Kind::LE32, "bytes per second"},
         {17, Kind::LE32, "seconds"},
     }},
    {MSG_REMOTE_DISPLAY_CONFIG,
     ANY_TEST_TYPE,
     {{2, Kind::LE16, "tolp value 1"},
      {4, Kind::LE16, "tolp value 2"},
      {6, Kind::BYTE, "server started"},
      {72, Kind::IPV4, "display address"},
      {76, Kind::IPV4, "display netmask"}},
     REMOTE_DISPLAY_CONFIG_LEN},
    {MSG_DISPLAY_BITMAP_START, ANY_TEST_TYPE, {{0, Kind::BYTE, "transfer"}}},
    {MSG_DISPLAY_BITMAP_SEGMENT,
     ANY_TEST_TYPE,
     {{0, Kind::BYTE, "transfer"}, {1, Kind::BYTE, "segment"}, {2, Kind::LE16, "bytes to come"}}},
    {MSG_DISPLAY_BITMAP_DONE, ANY_TEST_TYPE, {{0, Kind::BYTE, "transfer"}}},
    // tolp's report goes to the controller as tolp wrote it; the PC's tolp
    // reports what it was sent: the message's type, tCtrl and body.
    {MSG_DISPLAY_SERVER_REPORT,
     ANY_TEST_TYPE,
     {{0, Kind::HIGH_FIRST16, "reported type"}, {2, Kind::BYTE, "reported T0"}, {3, Kind::BYTE, "reported T1"},
      {4, Kind::BYTE, "reported T2"}}},
    // The supervisor's end message, passed on unchanged (big-endian).
    {MSG_REMOTE_DISPLAY_ENDED,
     ANY_TEST_TYPE,
     {{0, Kind::HIGH_FIRST32, "wait status"}, {4, Kind::HIGH_FIRST32, "process id"}}},
    {MSG_ETH_LINK_STATUS, ANY_TEST_TYPE, {{0, Kind::BYTE, "link"}, {1, Kind::BYTE, "speed and duplex"}}},
    {MSG_DPRAM_CTRL, ANY_TEST_TYPE, {{0, Kind::BYTE, "command"}}},
    {MSG_XDSL_START, ANY_TEST_TYPE, {{0, Kind::BYTE, "xDSL type"}}},
    {MSG_XDSL_CTRL_STATE,
     ANY_TEST_TYPE,
     {{0, Kind::BYTE, "ended"}, {1, Kind::BYTE, "exited normally"}, {2, Kind::BYTE, "exit code"}}},
    {MSG_XDSL_REQ,
     ANY_TEST_TYPE,
     {{0, Kind::BYTE, "request"}, {2, Kind::BYTE, "ADSL mode"}, {4, Kind::BYTE, "interop ids"}}},
    {MSG_XDSL_IND, 0, {{0, Kind::BYTE, "sub-id"}, {1, Kind::LINE_STATE, "line state"}}},
    {MSG_XDSL_IND, 1, xdsl_line_info_fields},
    {MSG_XDSL_IND, 4, xdsl_line_info_fields},
    {MSG_XDSL_IND, 5, xdsl_line_info_fields},
    {MSG_XDSL_IND,
     2,
     {{0, Kind::BYTE, "sub-id"},
      {9, Kind::LE32, "data rate down"},
      {13, Kind::LE32, "data rate up"},
      {17, Kind::LE32, "attainable rate down"}}},
    {MSG_XDSL_IND, 3, {{0, Kind::BYTE, "sub-id"}, {1, Kind::BYTE, "first downstream tone"}}},
    {MSG_XDSL_IND, 6, {{0, Kind::BYTE, "sub-id"}, {1, Kind::BYTE, "closed"}}},
    {MSG_XDSL_IND, 8, xdsl_chunk_fields},
    {MSG_XDSL_IND, 9, xdsl_chunk_fields},
    {MSG_XDSL_IND,
     11,
     {{0, Kind::BYTE, "sub-id"},
      {1, Kind::BYTE, "end"},
      {4, Kind::TEXT, "provider", 4},
      {8, Kind::LE16, "vendor-specific"}}},
    {MSG_XDSL_IND, 13, xdsl_chunk_fields},
    {MSG_XDSL_IND, ANY_TEST_TYPE, {{0, Kind::BYTE, "sub-id"}}},
    {MSG_XDSL_STATUS,
     ANY_TEST_TYPE,
     {
         {0, Kind::LE32, "cells received"},
         {4, Kind::LE32, "OAM cells received"},
         {8, Kind::LE32, "OAM CRC-10 errors"},
         {12, Kind::LE32, "SAR cells received"},
         {16, Kind::LE32, "unmapped cells"},
         {20, Kind::LE32, "SAR buffers received"},
         {24, Kind::LE32, "CRC32 errors"},
         {28, Kind::LE32, "SAR cells sent"},
         {32, Kind::LE32, "OAM cells sent"},
         {36, Kind::LE32, "cells sent"},
         {40, Kind::LE32, "SAR buffers sent"},
         {44, Kind::BYTE, "OAM pair index"},
         {45, Kind::LE16, "OAM VCI"},
         {47, Kind::LE16, "OAM VPI"},
         {53, Kind::BYTE, "unmapped-cell pair index"},
         {54, Kind::LE16, "unmapped-cell VCI"},
         {56, Kind::LE16, "unmapped-cell VPI"},
     }},
};

// The controller's messages whose receivers read one body length and have
// no layout that says it: a body of another length is dropped or refused.
// The length is the most that any receiver reads: of a bitmap start,
// line_mode_ctrl turns round the fields up to byte 10, but drv_comm keeps
// the first 15 bytes for its confirmation.
struct tBodyLength {
    // Each type should appear once: the search stops at its first entry, and a second one would
    // have no effect.
    uint16_t type;
    // In bytes, counted from the start of the body. It may go beyond the fields that the layout
    // names, or stand for a type that has no layout.
    uint16_t len;
};
// Most of these agree with the end of the type's layout and have to move with it: a text file
// request ends with an LE16 at 103, giving 105, and date and time ends with byte 15, giving 16.
// The bitmap start names only byte 0 but needs 15. MSG_ECHO_REQ and MSG_XDSL_STAT_START have no
// layout at all, so this is the one place that knows their length.
const tBodyLength a1tBodyLength[] = {
    {MSG_TEXT_FILE_REQ, 105}, {MSG_DATE_TIME, 16},         {MSG_ECHO_REQ, 4}, {MSG_FILE_CHUNK_REQ, 105},
    {MSG_VOIP_LINE_ACTIVATE, 265}, {MSG_DISPLAY_BITMAP_START, 15}, {MSG_XDSL_STAT_START, 6},
};

// The result points into the table, so it stays valid while the program runs and is not to be
// freed. "body" may be null when len is 0, as it is read only after that check. A MSG_TEST_START
// whose first byte is 16 gets the IP TV row; one whose first byte is 7, or an empty one, gets the
// row for any other type. The length isn't checked here: the layout may describe more bytes than
// the body has, and the caller has to compare each field with len.
const tBodyLayout* layout_of(uint16_t type, const uint8_t* body, size_t len)
{
    // Goes through the rows in their written order, which is what lets the rows for single values
    // take precedence over the one for any value.
    for (const tBodyLayout& layout : a1tBodyLayout) {
        if (layout.type != type)
            continue;
        // The length is tested before body[0], so an empty body never has its first byte read and
        // can match an ANY_TEST_TYPE row only. The byte is compared as an int from 0 to 255, which
        // keeps a first byte of 255 distinct from ANY_TEST_TYPE, -1.
        if (layout.test_type == ANY_TEST_TYPE || (len > 0 && body[0] == layout.test_type))
            return &layout;
    }
    // Reached only for a type without any row, since the types with rows for single values also
    // end with an ANY_TEST_TYPE row. If such a last row were removed, an unlisted first byte or an
    // empty body would end here too.
    return nullptr;
}

} // namespace body_table

// Gives the body length that a message of the type must have, or 0 when the tables state none.
// MSG_DATE_TIME gives 16 from the fixed list, MSG_TEST_START gives 217 from its layout rows, and
// MSG_PPP_EVENT gives 0. It takes no body, so the answer can't depend on a test type or sub-id.
size_t body_length_needed(uint16_t type)
{
    // The fixed list is asked first, so its length would win over a size in a layout row. At
    // present no type has both, and a new length belongs in one of the two places only.
    for (const body_table::tBodyLength& fixed : body_table::a1tBodyLength)
        if (fixed.type == type)
            return fixed.len;
    // Rows without a size are passed over, and the first one that has a size decides for the whole
    // type. That is enough for the test starts, as all their rows carry TEST_START_LEN.
    for (const body_table::tBodyLayout& layout : body_table::a1tBodyLayout)
        if (layout.type == type && layout.size != 0)
            return layout.size;
    // A 0 means that no length is stated, not that the body must be empty. It also comes back for
    // types that have a layout without a size: the fields of MSG_PPP_IP_UP end at 16, yet the
    // result is 0. A caller must treat it as "don't check".
    return 0;
}
