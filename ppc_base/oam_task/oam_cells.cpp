// ATM OAM cells (ITU-T I.610) and the records of /dev/oam_atm0, and the
// statistics message built from the driver's block.
#include "oam_task_data.h"

#include "byte_order.h"
#include "cellgate_ioctl.h"

#include <cstring>

namespace {

// Payload of a loopback cell, offsets into the 48 bytes.
enum : size_t {
    OAM_TYPE = 0,
    LOOPBACK_INDICATION = 1,
    CORRELATION_TAG = 2,
    LOCATION_ID = 6,
    SOURCE_ID = 22,
    FILL = 38,
    CRC10_HIGH = 46,
    CRC10_LOW = 47,
};
constexpr uint8_t OAM_FM_LOOPBACK = 0x18;
constexpr uint8_t LOOPBACK_REQUEST = 0x01;
constexpr uint8_t FILL_BYTE = 0x6A;
constexpr size_t FILL_LEN = 8;
constexpr uint8_t CRC10_KEPT_BITS = 0xFC; // the upper six bits of byte 46

constexpr uint16_t F4_SEGMENT_VCI = 3;
constexpr uint16_t F4_END_TO_END_VCI = 4;
constexpr uint8_t F5_SEGMENT_PTI = 4;
constexpr uint8_t F5_END_TO_END_PTI = 5;

// 264 from the statistics block: {body offset, block offset of the word,
// block offset of a word added to it, or 0 for none}.
struct tStatiWord {
    size_t body;
    size_t word;
    size_t added;
};
const tStatiWord stati_words[] = {
    {1, ATM_STATI_HOOK_CELLS, ATM_STATI_SAR_RX_CELLS},
    {5, ATM_STATI_OAM_RX, 0},
    {9, ATM_STATI_BAD_CRC10, 0},
    {13, ATM_STATI_SAR_RX_CELLS, 0},
    {17, ATM_STATI_UNMAPPED, 0},
    {21, ATM_STATI_SAR_RX_BUFFERS, 0},
    {25, ATM_STATI_CRC32_ERRORS, 0},
    {29, ATM_STATI_SAR_TX_CELLS, 0},
    {33, ATM_STATI_OAM_TX, 0},
    {37, ATM_STATI_TX_CONFIRMED, ATM_STATI_SAR_TX_CELLS},
    {41, ATM_STATI_SAR_TX_BUFFERS, 0},
};
// Bytes copied as they stand: the index and the two pairs of the OAM
// channels and of the unmapped cells.
struct tStatiBytes {
    size_t body;
    size_t block;
    size_t len;
};
const tStatiBytes stati_bytes[] = {
    {45, ATM_STATI_OAM_PAIRS - 1, 1},
    {46, ATM_STATI_OAM_PAIRS, 8},
    {54, ATM_STATI_UNMAPPED_INDEX + 3, 1},
    {55, ATM_STATI_UNMAPPED_PAIRS, 8},
};
constexpr uint8_t ATM_STATISTICS_TAG = 3;

} // namespace

tCellAddress cell_address(const uint8_t* cell)
{
    tCellAddress a;
    a.vpi = uint16_t(cell[0] << 4 | cell[1] >> 4);
    a.vci = uint16_t((cell[1] & 0x0F) << 12 | cell[2] << 4 | cell[3] >> 4);
    a.pti = uint8_t((cell[3] >> 1) & 7);
    return a;
}

void put_cell_header(uint8_t* cell, uint8_t vpi, uint16_t vci, uint8_t pti)
{
    cell[0] = uint8_t(vpi >> 4);
    cell[1] = uint8_t((vpi & 0x0F) << 4 | vci >> 12);
    cell[2] = uint8_t(vci >> 4);
    cell[3] = uint8_t((vci & 0x0F) << 4 | (pti & 7) << 1);
}

bool is_oam_cell(const uint8_t* cell)
{
    tCellAddress a = cell_address(cell);
    return a.vci == F4_SEGMENT_VCI || a.vci == F4_END_TO_END_VCI || a.pti == F5_SEGMENT_PTI ||
           a.pti == F5_END_TO_END_PTI;
}

bool is_loopback_cell(const uint8_t* cell) { return cell[OAM_CELL_HEADER_LEN + OAM_TYPE] == OAM_FM_LOOPBACK; }

uint8_t loopback_indication(const uint8_t* cell) { return cell[OAM_CELL_HEADER_LEN + LOOPBACK_INDICATION]; }

const uint8_t* correlation_tag(const uint8_t* cell) { return cell + OAM_CELL_HEADER_LEN + CORRELATION_TAG; }

void put_record(uint8_t* record, uint32_t type, const uint8_t* cell)
{
    put_be32(record, type);
    put_be16(record + 4, OAM_CELL_LEN);
    memcpy(record + OAM_HEADER_BYTES, cell, OAM_CELL_LEN);
}

void build_loopback_cell(uint8_t* cell, const uint8_t* request_body, const uint8_t* descriptor, uint16_t c,
                         uint32_t cells_written)
{
    memset(cell, 0, OAM_CELL_LEN);
    put_cell_header(cell, uint8_t(get_be32(descriptor + DESC_VPI)), uint16_t(get_be32(descriptor + DESC_VCI)),
                    descriptor[DESC_PTI]);
    uint8_t* payload = cell + OAM_CELL_HEADER_LEN;
    payload[OAM_TYPE] = OAM_FM_LOOPBACK;
    payload[LOOPBACK_INDICATION] = LOOPBACK_REQUEST;
    payload[CORRELATION_TAG + 1] = uint8_t(c >> 8);
    payload[CORRELATION_TAG + 2] = uint8_t(c);
    payload[CORRELATION_TAG + 3] = uint8_t(cells_written);
    memcpy(payload + LOCATION_ID, request_body + PING_REQ_LOCATION_ID, OAM_ID_LEN);
    memcpy(payload + SOURCE_ID, request_body + PING_REQ_SOURCE_ID, OAM_ID_LEN);
    memset(payload + FILL, FILL_BYTE, FILL_LEN);
}

void turn_into_reply(uint8_t* cell)
{
    uint8_t* payload = cell + OAM_CELL_HEADER_LEN;
    payload[LOOPBACK_INDICATION] = 0;
    payload[CRC10_HIGH] &= CRC10_KEPT_BITS;
    payload[CRC10_LOW] = 0;
}

// The first reply sets the minimum and the maximum whatever its delay: a
// reply within the same millisecond is a delay of 0, not a value still to
// be set.
void count_reply(uint8_t* result, uint32_t delay_ms)
{
    uint32_t replies = get_be32(result + RESULT_REPLIES);
    if (replies == 0 || delay_ms < get_be32(result + RESULT_MIN))
        put_be32(result + RESULT_MIN, delay_ms);
    if (replies == 0 || delay_ms > get_be32(result + RESULT_MAX))
        put_be32(result + RESULT_MAX, delay_ms);
    put_be32(result + RESULT_AVERAGE, get_be32(result + RESULT_AVERAGE) + delay_ms);
    put_be32(result + RESULT_REPLIES, replies + 1);
}

void build_atm_statistics(uint8_t* body, const uint8_t* block)
{
    body[0] = ATM_STATISTICS_TAG;
    for (const tStatiWord& w : stati_words)
        put_be32(body + w.body, get_be32(block + w.word) + (w.added ? get_be32(block + w.added) : 0));
    for (const tStatiBytes& b : stati_bytes)
        memcpy(body + b.body, block + b.block, b.len);
}
