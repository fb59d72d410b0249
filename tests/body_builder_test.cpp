// The test kit's message bodies: a text in its field, and a field that does
// not fit in its body.
#include "body_builder.h"
#include "named_rows.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// A shorter text clears what the field held before; one as long as the
// field has no NUL; a longer one is cut at the width.
TEST(BodyBuilder, TextFillsItsFieldAndNoMore)
{
    kit::Body body(8);
    body.text(1, 4, "abcd").text(1, 4, "x").text(5, 2, "yz").byte(7, 0xff);
    EXPECT_EQ(body.bytes, (kit::Bytes{0, 'x', 0, 0, 0, 'y', 'z', 0xff}));
    body.text(0, 3, "longer");
    EXPECT_EQ(body.bytes, (kit::Bytes{'l', 'o', 'n', 0, 0, 'y', 'z', 0xff}));
}

struct FieldCase : kit::NamedRow {
    std::function<void(kit::Body&)> write;
};

const FieldCase fields_past_the_end[] = {
    {"Byte", [](kit::Body& b) { b.byte(8, 1); }},
    {"Le16", [](kit::Body& b) { b.le16(7, 1); }},
    {"Le32", [](kit::Body& b) { b.le32(5, 1); }},
    {"Text", [](kit::Body& b) { b.text(4, 5, ""); }},
    {"TextFarOut", [](kit::Body& b) { b.text(SIZE_MAX, 2, "a"); }},
    {"Address", [](kit::Body& b) { b.address(6, {192, 0, 2, 1}); }},
    {"Mac", [](kit::Body& b) { b.mac(3, {0, 1, 2, 3, 4, 5}); }},
};

class BodyField : public testing::TestWithParam<FieldCase> {};

// A field past the end of the body fails the test that writes it, and
// leaves the body as it was.
TEST_P(BodyField, PastTheEndIsRefused)
{
    kit::Body body(8);
    EXPECT_THROW(GetParam().write(body), std::out_of_range);
    EXPECT_EQ(body.bytes, kit::Bytes(8, 0));
}

INSTANTIATE_TEST_SUITE_P(Kit, BodyField, testing::ValuesIn(fields_past_the_end), kit::RowName());

} // namespace
