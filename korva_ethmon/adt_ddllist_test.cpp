/*
 * Checks the linked list through its public calls and, for order and back links, by walking the
 * elements' own pointers. The List fixture holds one list pointer that starts as none; a test
 * fills it, makes the call under test, and compares the order of the values or the element under
 * the cursor. Warnings are checked by capturing standard output. A second, table-driven suite
 * makes calls on a list pointer of none and expects one common refusal.
 */
#include "adt_ddllist.h"
#include "named_rows.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A list of ints built from values, with helpers to read it back.
class List : public testing::Test {
protected:
    void TearDown() override
    {
        // A list pointer of none makes adt_ddllist_free print a warning and return -2, so the call
        // is skipped when a test has freed its list itself.
        if (list != nullptr)
            adt_ddllist_free(&list);
    }
    // Makes the list on the first call and appends on later ones. An ASSERT that fails in here
    // leaves only this helper, not the test that called it.
    void push_all(std::initializer_list<int> values)
    {
        if (list == nullptr) {
            ASSERT_EQ(adt_ddllist_new(&list), 0);
        }
        for (int v : values)
            ASSERT_EQ(adt_ddllist_push(&list, &v, sizeof(v)), 0);
    }
    std::vector<int> values() const
    {
        // Reads the links directly, so the cursor stays where the test put it. The list must exist
        // and hold ints.
        std::vector<int> out;
        for (const tAdtDdllistElement* e = list->first; e != nullptr; e = e->next)
            out.push_back(*static_cast<const int*>(e->value));
        return out;
    }
    // The same walk backwards, to check the back links.
    std::vector<int> values_backwards() const
    {
        // Each value goes in at the front, so a backward walk over 1, 2, 3 grows as {3}, {2, 3},
        // {1, 2, 3} and can be compared with values() as it is.
        std::vector<int> out;
        for (const tAdtDdllistElement* e = list->last; e != nullptr; e = e->prev)
            out.insert(out.begin(), *static_cast<const int*>(e->value));
        return out;
    }
    int current() { return *static_cast<const int*>(adt_ddllist_value(&list)); }
    tAdtDdllist* list = nullptr;
};

// Timestamp order of the jitter buffer: highest first, equal ones in
// arrival order.
int descending(const void* element, const void* added)
{
    // Dropping the units digit leaves the key: 52 and 50 both give 5 and compare as equal, while
    // element 31 against a new 50 gives 3 < 5, so 1, and the element must come after.
    int a = *static_cast<const int*>(element) / 10;
    int b = *static_cast<const int*>(added) / 10;
    return a < b ? 1 : (a > b ? -1 : 0);
}

TEST_F(List, InsertingBeforeTheFirstMakesItFirstAndKeepsTheCursor)
{
    push_all({1, 2});
    ASSERT_EQ(adt_ddllist_first(&list), 0);
    int zero = 0;
    ASSERT_EQ(adt_ddllist_insertbefore(&list, &zero, sizeof(zero)), 0);
    EXPECT_EQ(values(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(values_backwards(), values());
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(adt_ddllist_length(&list), 3);
    EXPECT_EQ(adt_ddllist_sizeall(&list), 3 * int(sizeof(int)));
}

// The arrivals reach the head, the middle and the tail: 50 goes in front of 30, 31 behind its
// equal 30, 10 to the end, 51 between 50 and 30, 32 behind 31, and 60 to the front.
TEST_F(List, InsertOrderedKeepsADescendingOrderWithEqualValuesInArrivalOrder)
{
    ASSERT_EQ(adt_ddllist_new(&list), 0);
    // Tens digit is the key, units digit the arrival.
    for (int v : {30, 50, 31, 10, 51, 32, 60})
        ASSERT_EQ(adt_ddllist_insertordered(&list, &v, sizeof(v), descending), 0);
    EXPECT_EQ(values(), (std::vector<int>{60, 50, 51, 30, 31, 32, 10}));
    EXPECT_EQ(values_backwards(), values());
    // The cursor stays on the first element ever inserted.
    EXPECT_EQ(current(), 30);
}

TEST_F(List, DeletingTheOnlyElementLeavesAnEmptyListWithoutCursor)
{
    push_all({7});
    ASSERT_EQ(adt_ddllist_delete(&list), 0);
    EXPECT_EQ(adt_ddllist_liststate(&list), ADT_DDLLIST_LISTSTATE_EMPTYLIST);
    EXPECT_EQ(adt_ddllist_value(&list), nullptr);
    EXPECT_EQ(adt_ddllist_valuesize(&list), -1);
    EXPECT_EQ(adt_ddllist_sizeall(&list), 0);
    // Capturing starts only now, so the warning found below comes from adt_ddllist_next and not
    // from the calls above.
    testing::internal::CaptureStdout();
    EXPECT_EQ(adt_ddllist_next(&list), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "invalid, list is in state ADT_DDLLIST_LISTSTATE_EMPTYLIST "),
              std::string::npos);
}

// The cursor goes to 2; deleting it leaves 1, 3 with the cursor on 3. That is the tail, so the
// next delete falls back to 1, and first and last must then be the same element.
TEST_F(List, DeletingMovesTheCursorToTheNextOrAtTheTailToThePrevious)
{
    push_all({1, 2, 3});
    adt_ddllist_first(&list);
    adt_ddllist_next(&list);
    ASSERT_EQ(adt_ddllist_delete(&list), 0);
    EXPECT_EQ(current(), 3);
    ASSERT_EQ(adt_ddllist_delete(&list), 0);
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(list->last, list->first);
    EXPECT_EQ(values(), (std::vector<int>{1}));
}

TEST_F(List, CursorStopsAtBothEndsWithoutMoving)
{
    push_all({1, 2, 3});
    adt_ddllist_last(&list);
    testing::internal::CaptureStdout();
    EXPECT_EQ(adt_ddllist_next(&list), -6);
    EXPECT_EQ(current(), 3);
    adt_ddllist_first(&list);
    EXPECT_EQ(adt_ddllist_prev(&list), -5);
    EXPECT_EQ(current(), 1);
    // -5 and -6 are not printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(List, PopLeavesTheCursorOnTheNewLast)
{
    push_all({1, 2, 3});
    adt_ddllist_first(&list);
    ASSERT_EQ(adt_ddllist_pop(&list), 0);
    EXPECT_EQ(values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(list->last->next, nullptr);
}

// Value 1 travels to the tail and back: 2 1 3, then 2 3 1, where a further step right gives -6;
// two steps left restore 1 2 3, where a further one gives -5.
TEST_F(List, MovesSwapTheCurrentWithItsNeighbourAndFollowIt)
{
    push_all({1, 2, 3});
    adt_ddllist_first(&list);
    ASSERT_EQ(adt_ddllist_moveright(&list), 0);
    EXPECT_EQ(values(), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(current(), 1);
    ASSERT_EQ(adt_ddllist_moveright(&list), 0);
    EXPECT_EQ(adt_ddllist_moveright(&list), -6);
    EXPECT_EQ(values(), (std::vector<int>{2, 3, 1}));
    ASSERT_EQ(adt_ddllist_moveleft(&list), 0);
    ASSERT_EQ(adt_ddllist_moveleft(&list), 0);
    EXPECT_EQ(adt_ddllist_moveleft(&list), -5);
    EXPECT_EQ(values(), (std::vector<int>{1, 2, 3}));
}

// The keys are 1, 5, 3, 5, 1, 3. That 52 stays before 50 shows that equal keys keep their input
// order.
TEST_F(List, SortIsStableAndRelinks)
{
    push_all({10, 52, 31, 50, 11, 33});
    ASSERT_EQ(adt_ddllist_sort(&list, descending), 0);
    EXPECT_EQ(values(), (std::vector<int>{52, 50, 31, 33, 10, 11}));
    EXPECT_EQ(values_backwards(), values());
}

TEST_F(List, SortNeedsTwoElements)
{
    push_all({1});
    testing::internal::CaptureStdout();
    EXPECT_EQ(adt_ddllist_sort(&list, descending), -7);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("sorting impossible due to a lack of elements"),
              std::string::npos);
}

TEST_F(List, ValuesOfAnySizeAreCopies)
{
    ASSERT_EQ(adt_ddllist_new(&list), 0);
    char text[] = "abc";
    // The size of 4 takes in the terminating zero, which is why the copy can be read as a string
    // and the dump holds a 00 after the letters.
    ASSERT_EQ(adt_ddllist_push(&list, text, 4), 0);
    text[0] = 'x';
    EXPECT_STREQ(static_cast<const char*>(adt_ddllist_value(&list)), "abc");
    EXPECT_EQ(adt_ddllist_valuesize(&list), 4);
    testing::internal::CaptureStdout();
    adt_ddllist_putall(&list);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("61 62 63 00"), std::string::npos);
}

TEST_F(List, FreeEmptiesAndClearsThePointer)
{
    push_all({1, 2, 3});
    ASSERT_EQ(adt_ddllist_locklist(&list), 0);
    ASSERT_EQ(adt_ddllist_unlocklist(&list), 0);
    ASSERT_EQ(adt_ddllist_free(&list), 0);
    EXPECT_EQ(list, nullptr);
}

// Every call on a list pointer of none.
struct NoListRow : kit::NamedRow {
    int (*call)(tAdtDdllist**);
};
class NoList : public testing::TestWithParam<NoListRow> {};

TEST_P(NoList, RefusesWithMinusTwoAndTheWarning)
{
    tAdtDdllist* none = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetParam().call(&none), -2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "invalid, list is in state ADT_DDLLIST_LISTSTATE_NOLIST "),
              std::string::npos);
}

// At namespace scope because lambdas without captures can still take its address, and only such
// lambdas convert to the plain function pointer in the row.
int one = 1;
// Calls with extra arguments are wrapped to fit the one signature. adt_ddllist_value is absent
// because it returns a pointer, and adt_ddllist_liststate because it gives no warning.
const NoListRow no_list_rows[] = {
    {"InsertBefore", [](tAdtDdllist** l) { return adt_ddllist_insertbefore(l, &one, sizeof(one)); }},
    {"InsertOrdered", [](tAdtDdllist** l) { return adt_ddllist_insertordered(l, &one, sizeof(one), descending); }},
    {"Push", [](tAdtDdllist** l) { return adt_ddllist_push(l, &one, sizeof(one)); }},
    {"Pop", adt_ddllist_pop},
    {"First", adt_ddllist_first},
    {"Last", adt_ddllist_last},
    {"Prev", adt_ddllist_prev},
    {"Next", adt_ddllist_next},
    {"Delete", adt_ddllist_delete},
    {"MoveRight", adt_ddllist_moveright},
    {"MoveLeft", adt_ddllist_moveleft},
    {"Sort", [](tAdtDdllist** l) { return adt_ddllist_sort(l, descending); }},
    {"Free", adt_ddllist_free},
    {"Length", adt_ddllist_length},
    {"ValueSize", adt_ddllist_valuesize},
    {"SizeAll", adt_ddllist_sizeall},
    {"Lock", adt_ddllist_locklist},
    {"Unlock", adt_ddllist_unlocklist},
    {"Put", adt_ddllist_put},
    {"PutAll", adt_ddllist_putall},
};

INSTANTIATE_TEST_SUITE_P(Calls, NoList, testing::ValuesIn(no_list_rows), kit::RowName());

TEST(NoListState, IsMinusTwoWithoutWarning)
{
    tAdtDdllist* none = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(adt_ddllist_liststate(&none), ADT_DDLLIST_LISTSTATE_NOLIST);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
