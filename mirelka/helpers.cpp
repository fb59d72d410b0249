/*
 * Table lookup, address and hex conversion and file search keep no state between calls and report
 * failure through their result. The id pool keeps its state in the caller's tByteIdPool and ring
 * buffer, so init_byte_id must come before the other pool calls.
 */
#include "helpers.h"

#include <cstdio>
#include <cstring>

const uint8_t tNoIpAddrNumb[4] = {0, 0, 0, 0};

const char* str_of_id(const tIdText* table, uint8_t id)
{
    // The null text ends the table, not the id, so id 0 can be a real row; the first match wins.
    for (const tIdText* row = table; row->text != nullptr; ++row)
        if (row->id == id)
            return row->text;
    return nullptr;
}

void ip_addr_numb_to_str(char* text, const uint8_t* addr)
{
    snprintf(text, 16, "%u.%u.%u.%u", addr[3], addr[2], addr[1], addr[0]);
}

void ip_addr_str_to_numb(uint8_t* addr, const char* text)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (*text == '\0' || sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        memcpy(addr, tNoIpAddrNumb, 4);
        return;
    }
    addr[0] = uint8_t(d);
    addr[1] = uint8_t(c);
    addr[2] = uint8_t(b);
    addr[3] = uint8_t(a);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int string_in_text_file(const char* path, const char* pattern)
{
    FILE* file = fopen(path, "r");
    // A file that cannot be opened counts as one without the pattern.
    if (file == nullptr)
        return 0;
    char piece[200];
    int found = 0;
    while (!found && fgets(piece, sizeof piece, file) != nullptr)
        found = strstr(piece, pattern) != nullptr;
    fclose(file);
    return found;
}

namespace {

bool id_is_free(const tByteIdPool* pool, uint8_t id)
{
    if (pool->exhausted)
        return false;
    // Free ids lie from take up to put, round the ring: size 4, take 3, put 1 gives 2, in slots 3
    // and 0. Equal indexes mean a full ring here, as the exhausted case has already returned.
    unsigned nfree = (pool->put + pool->size - pool->take) % pool->size;
    if (nfree == 0)
        nfree = pool->size;
    for (unsigned i = 0; i < nfree; ++i)
        if (pool->ring[(pool->take + i) % pool->size] == id)
            return true;
    return false;
}

} // namespace

// The buffer needs last - first + 1 bytes and must outlive the pool, which keeps the pointer.
void init_byte_id(tByteIdPool* pool, uint8_t* buffer, uint8_t first, uint8_t last)
{
    pool->size = uint8_t(last - first + 1);
    pool->take = 0;
    pool->put = 0;
    pool->first = first;
    pool->last = last;
    pool->exhausted = 0;
    pool->ring = buffer;
    for (unsigned i = 0; i < pool->size; ++i)
        buffer[i] = uint8_t(first + i);
}

int reg_byte_id_ok(tByteIdPool* pool, uint8_t* id)
{
    if (pool->exhausted)
        return 0;
    *id = pool->ring[pool->take];
    pool->take = uint8_t((pool->take + 1) % pool->size);
    // take has caught up with put, so the last free id is gone; the flag tells this from a full
    // ring.
    if (pool->take == pool->put)
        pool->exhausted = 1;
    return 1;
}

// An id that is already free is refused: taking it back twice would let the
// pool hand it out to two users.
int rel_byte_id_ok(tByteIdPool* pool, uint8_t id)
{
    if (id > pool->last || id < pool->first || id_is_free(pool, id))
        return 0;
    pool->ring[pool->put] = id;
    pool->put = uint8_t((pool->put + 1) % pool->size);
    pool->exhausted = 0;
    return 1;
}
