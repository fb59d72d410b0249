// common_ctrl's file service: the controller reads text files line by line
// (request 12, answered by messages 23) and any file in chunks of up to 255
// bytes (request 28, answered by 27). The capture logs of line mode 0 are
// served from a "last" copy made on demand and removed once read to its end.
#pragma once

#include "messages.h"

#include <cstdint>

void msg_text_file_rcvd(tMsg** msg);
void send_text_file_lines(const char* path, uint16_t first, uint16_t count);
void send_msg_text_line(uint8_t found, uint8_t end_of_file, uint16_t line, const char* text);
void msg_file_chunk_rcvd(tMsg** msg);
