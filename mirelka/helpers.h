// Small helpers shared by the tasks: id-to-text tables, IPv4 address text
// conversion (four-byte form, last octet first), the value of a hex digit,
// a substring search in a text file and a pool of byte-sized ids.
#pragma once

#include <cstdint>

struct tIdText {
    uint8_t id;
    const char* text; // nullptr ends the table
};
const char* str_of_id(const tIdText* table, uint8_t id);

extern const uint8_t tNoIpAddrNumb[4];
void ip_addr_numb_to_str(char* text, const uint8_t* addr); // text: at least 16 bytes
void ip_addr_str_to_numb(uint8_t* addr, const char* text);

// 0 to 15, either case; -1 for any other character.
int hex_digit(char c);

int string_in_text_file(const char* path, const char* pattern);

// A ring of free ids first..last, handed out first in, first out.
struct tByteIdPool {
    uint8_t take;
    uint8_t put;
    uint8_t size;
    uint8_t first;
    uint8_t last;
    uint8_t exhausted;
    uint8_t* ring;
};
void init_byte_id(tByteIdPool* pool, uint8_t* buffer, uint8_t first, uint8_t last);
int reg_byte_id_ok(tByteIdPool* pool, uint8_t* id);
int rel_byte_id_ok(tByteIdPool* pool, uint8_t id);
