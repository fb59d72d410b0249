// The poll cycle of an open line and the reports it sends in message 252:
// the line state, the line info record, and the long tables in chunks.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t IFXA_CHUNK_LEN = 260;
constexpr size_t IFXA_CHUNK_DATA = 256;
constexpr uint32_t IFXA_POLL_MS = 1000;

// One poll cycle; the caller counts the phase and starts the timer again.
// 0, or negative when the line state could not be read (nothing was sent).
int ifxa_poll_cycle();

// The table as 260-byte chunks of the sub-id, then the transfer counter + 1.
void ifxa_send_chunked(uint8_t sub_id, const uint8_t* table, size_t len);
void ifxa_send_line_state();
// The line info record as sub-id 1 and then sub-id 5.
void ifxa_send_line_info();
// The line info record as sub-id 4, on leaving showtime.
void ifxa_send_line_info_end();
