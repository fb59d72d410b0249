/*
 * Checks the conversions and lookups against fixed values and drives the id pool through taking,
 * giving back and refusing ids. Each pool test builds its own pool over a local ring, so no state
 * passes between tests. The file search reads a log written under a BoardRoot.
 */
#include "helpers.h"

#include "board_kit.h"

#include <fstream>
#include <gtest/gtest.h>
#include <vector>

TEST(IpAddress, FourByteFormHoldsTheLastOctetFirst)
{
    const uint8_t addr[4] = {1, 0, 168, 192};
    char text[16];
    ip_addr_numb_to_str(text, addr);
    EXPECT_STREQ(text, "192.168.0.1");

    uint8_t back[4];
    ip_addr_str_to_numb(back, "192.168.0.1");
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(addr, addr + 4));
}

TEST(IpAddress, EmptyOrUnreadableTextIsNoAddress)
{
    for (const char* text : {"", "not an address", "10.0.1"}) {
        // Filled with nines so that the zeros seen afterwards must come from the call.
        uint8_t addr[4] = {9, 9, 9, 9};
        ip_addr_str_to_numb(addr, text);
        EXPECT_EQ(std::vector<uint8_t>(addr, addr + 4), std::vector<uint8_t>(4, 0)) << text;
    }
}

TEST(ByteIdPool, HandsOutIdsFirstInFirstOut)
{
    uint8_t ring[4];
    tByteIdPool pool;
    init_byte_id(&pool, ring, 4, 7);
    std::vector<uint8_t> taken;
    uint8_t id;
    // Runs until the pool refuses, which leaves it exhausted with take and put both at 0.
    while (reg_byte_id_ok(&pool, &id))
        taken.push_back(id);
    EXPECT_EQ(taken, (std::vector<uint8_t>{4, 5, 6, 7}));

    // Given back as 6, then 4, so the next ids show the order of return and not numeric order.
    EXPECT_EQ(rel_byte_id_ok(&pool, 6), 1);
    EXPECT_EQ(rel_byte_id_ok(&pool, 4), 1);
    ASSERT_EQ(reg_byte_id_ok(&pool, &id), 1);
    EXPECT_EQ(id, 6);
    ASSERT_EQ(reg_byte_id_ok(&pool, &id), 1);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(reg_byte_id_ok(&pool, &id), 0);
}

TEST(ByteIdPool, RefusesIdsOutsideItsRangeOrAlreadyFree)
{
    uint8_t ring[4];
    tByteIdPool pool;
    init_byte_id(&pool, ring, 4, 7);
    // 3 and 8 lie just outside the range 4 to 7.
    EXPECT_EQ(rel_byte_id_ok(&pool, 3), 0);
    EXPECT_EQ(rel_byte_id_ok(&pool, 8), 0);
    EXPECT_EQ(rel_byte_id_ok(&pool, 5), 0); // never taken

    uint8_t id;
    ASSERT_EQ(reg_byte_id_ok(&pool, &id), 1);
    EXPECT_EQ(rel_byte_id_ok(&pool, id), 1);
    // The first return made the ring full again with take equal to put, so the search must cover
    // all four slots to find the id.
    EXPECT_EQ(rel_byte_id_ok(&pool, id), 0); // given back twice

    // Every id is still handed out exactly once.
    std::vector<uint8_t> taken;
    while (reg_byte_id_ok(&pool, &id))
        taken.push_back(id);
    // The ring now yields 5, 6, 7, 4, because the returned 4 went to the back.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<uint8_t>{4, 5, 6, 7}));
}

TEST(IdText, FindsTheRowOrNone)
{
    const tIdText table[] = {{0, "1.0"}, {1, "1.1"}, {0, nullptr}};
    EXPECT_STREQ(str_of_id(table, 1), "1.1");
    EXPECT_EQ(str_of_id(table, 2), nullptr);
    // The end row also has id 0, but its null text stops the search before the id is compared.
    const tIdText empty[] = {{0, nullptr}};
    EXPECT_EQ(str_of_id(empty, 0), nullptr);
}

TEST(HexDigit, GivesTheValueOfEitherCaseAndMinusOneForAnythingElse)
{
    // The rejected characters include the neighbours of each range: '/' and ':' around the digits,
    // '@' and 'G' around the capitals, '`' and 'g' around the small letters.
    const struct {
        char c;
        int value;
    } rows[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1},
                {'/', -1}, {':', -1}, {'`', -1}, {'@', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1}};
    for (const auto& row : rows)
        EXPECT_EQ(hex_digit(row.c), row.value) << "character " << int(uint8_t(row.c));
}

TEST(StringInTextFile, FindsAPatternInAnyLine)
{
    kit::BoardRoot root;
    std::string path = root("/var/log.txt");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the search opens it.
    std::ofstream(path) << "first line\nrcvd PADO timeout\nlast\n";
    EXPECT_EQ(string_in_text_file(path.c_str(), "PADO timeout"), 1);
    EXPECT_EQ(string_in_text_file(path.c_str(), "PADS"), 0);
    EXPECT_EQ(string_in_text_file(root("/var/missing").c_str(), "x"), 0);
}
