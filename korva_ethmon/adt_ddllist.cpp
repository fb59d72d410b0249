/*
 * Keeps copies of the callers' values in a doubly linked list with a cursor, `current`, on which
 * the value, delete and move calls act. Insertions build an element and link it; removals go
 * through unlink, which parks the removed block in `spare` for a later insertion of the same size.
 * Callers pass the address of their list pointer, where null means no list: adt_ddllist_new fills
 * it and adt_ddllist_free resets it. A list with elements has a current one, an empty list has
 * none. Only adt_ddllist_locklist takes the mutex, so threads sharing a list must hold it around
 * their calls.
 */
#include "adt_ddllist.h"

#include "ethmon_print.h"
#include "pthread_pw.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool refused_no_list(tAdtDdllist** list, const char* func)
{
    if (*list != nullptr)
        return false;
    printf(ETHMON_COLOR_YELLOW "WARNING[%s]:" ETHMON_RESET "\tinvalid, list is in state ADT_DDLLIST_LISTSTATE_NOLIST \n",
           func);
    return true;
}

// The no-list and empty-list refusals of the calls that need an element.
int refusal(tAdtDdllist** list, const char* func)
{
    if (refused_no_list(list, func))
        return ADT_DDLLIST_NOLIST;
    if ((*list)->count == 0) {
        printf(ETHMON_COLOR_YELLOW "WARNING[%s]:" ETHMON_RESET
                                   "\tinvalid, list is in state ADT_DDLLIST_LISTSTATE_EMPTYLIST \n",
               func);
        return ADT_DDLLIST_EMPTY;
    }
    // This code has to be zero, since the callers treat a nonzero result as a refusal.
    return ADT_DDLLIST_OK;
}

// The element and its value copy share one zeroed block, the value behind
// the element: one allocation per insertion.
tAdtDdllistElement* adt_ddllist_newelement(tAdtDdllist* list, const void* value, int32_t size)
{
    size_t value_size = size > 0 ? size_t(size) : 0;
    void* block;
    // Only an exact size match reuses the spare block, so alternating insertions and removals of
    // equally sized values need no allocation after the first.
    if (list->spare != nullptr && list->spare->size == size) {
        block = list->spare;
        list->spare = nullptr;
        // The spare still holds its old links. link_before sets only the links that have a
        // neighbour and relies on the others being null.
        memset(block, 0, sizeof(tAdtDdllistElement) + value_size);
    } else {
        block = calloc(1, sizeof(tAdtDdllistElement) + value_size);
    }
    if (block == nullptr) {
        ETHMON_ERROR("calloc() %s", strerror(errno));
        return nullptr;
    }
    tAdtDdllistElement* element = static_cast<tAdtDdllistElement*>(block);
    element->size = size;
    element->value = element + 1;
    // A size of zero or less stores no bytes, and value is then not read.
    if (value_size > 0)
        memcpy(element->value, value, value_size);
    return element;
}

void account(tAdtDdllist* list, tAdtDdllistElement* element, int sign)
{
    // The sum is formed in a signed type so that a sign of -1 counts down: 3 becomes 2.
    list->count = uint32_t(int64_t(list->count) + sign);
    list->sizeall += sign * element->size;
}

// Links a new element before `before`, or as new last when that is none.
void link_before(tAdtDdllist* list, tAdtDdllistElement* element, tAdtDdllistElement* before)
{
    if (list->count == 0) {
        // Only the first element of an empty list becomes current here; later insertions leave the
        // cursor where it was.
        list->first = list->last = list->current = element;
    } else if (before == nullptr) {
        element->prev = list->last;
        list->last->next = element;
        list->last = element;
    } else {
        element->next = before;
        element->prev = before->prev;
        if (before->prev != nullptr)
            before->prev->next = element;
        else
            list->first = element;
        before->prev = element;
    }
    account(list, element, 1);
}

// Does not touch current, so a caller that keeps the list must move the cursor off the element
// itself. The removed value stays readable until the next unlink, an insertion of the same size or
// the end of the list.
void unlink(tAdtDdllist* list, tAdtDdllistElement* element)
{
    if (element->prev != nullptr)
        element->prev->next = element->next;
    else
        list->first = element->next;
    if (element->next != nullptr)
        element->next->prev = element->prev;
    else
        list->last = element->prev;
    account(list, element, -1);
    // The list holds one spare at most; the older one would leak if it were overwritten without
    // this.
    free(list->spare);
    list->spare = element;
}

int insert(tAdtDdllist** list, const void* value, int32_t size, tAdtDdllistElement* before)
{
    tAdtDdllistElement* element = adt_ddllist_newelement(*list, value, size);
    if (element == nullptr)
        return ADT_DDLLIST_NOMEM;
    link_before(*list, element, before);
    return ADT_DDLLIST_OK;
}

// Relinks a and its next element b so that b comes first.
void swap_with_next(tAdtDdllist* list, tAdtDdllistElement* a)
{
    // a must have a next element. With P, a, b, N the order becomes P, b, a, N. Current needs no
    // change because it names an element, not a position.
    tAdtDdllistElement* b = a->next;
    tAdtDdllistElement* before = a->prev;
    tAdtDdllistElement* after = b->next;
    if (before != nullptr)
        before->next = b;
    else
        list->first = b;
    if (after != nullptr)
        after->prev = a;
    else
        list->last = a;
    b->prev = before;
    b->next = a;
    a->prev = b;
    a->next = after;
}

void put_value(const tAdtDdllistElement* element)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(element->value);
    // Rows hold 16 bytes, each later row labelled with its offset: a value of 20 bytes breaks
    // once, before byte 16, under the label 16.
    for (int32_t i = 0; i < element->size; ++i) {
        if (i > 0 && i % 16 == 0)
            printf("\n" ETHMON_COLOR_GREY "   -%5d " ETHMON_RESET, int(i));
        printf("%.02x ", bytes[i]);
    }
    printf("\n\n");
}

} // namespace

int adt_ddllist_new(tAdtDdllist** list)
{
    // The zeroed block is already a valid empty list: no elements, no cursor and no spare. The
    // caller's pointer is written only once the mutex exists too, so it keeps its old value on
    // failure.
    tAdtDdllist* created = static_cast<tAdtDdllist*>(calloc(1, sizeof(tAdtDdllist)));
    if (created == nullptr) {
        ETHMON_ERROR("calloc() %s", strerror(errno));
        return ADT_DDLLIST_NOMEM;
    }
    if (pthread_pw_init_mutex(&created->pListLock) != 0) {
        ETHMON_ERROR("initializing (*ppddlliNewList)->pListLock");
        free(created);
        return ADT_DDLLIST_FAILED;
    }
    *list = created;
    return ADT_DDLLIST_OK;
}

// The cursor stays on its element, so repeated calls put values in front of it in call order: with
// current C, inserting A and then B gives A, B, C. On an empty list the new element becomes
// current.
int adt_ddllist_insertbefore(tAdtDdllist** list, const void* value, int32_t size)
{
    if (refused_no_list(list, __func__))
        return ADT_DDLLIST_NOLIST;
    return insert(list, value, size, (*list)->current);
}

// Expects a list already sorted by the same compare. The scan passes equal values, so a new one
// lands behind them: inserting 3 into 1, 3, 5 puts it before the 5.
int adt_ddllist_insertordered(tAdtDdllist** list, const void* value, int32_t size, tAdtDdllistCompare compare)
{
    if (refused_no_list(list, __func__))
        return ADT_DDLLIST_NOLIST;
    tAdtDdllistElement* before = (*list)->first;
    while (before != nullptr && compare(before->value, value) <= 0)
        before = before->next;
    return insert(list, value, size, before);
}

int adt_ddllist_push(tAdtDdllist** list, const void* value, int32_t size)
{
    if (refused_no_list(list, __func__))
        return ADT_DDLLIST_NOLIST;
    return insert(list, value, size, nullptr);
}

// The cursor goes to the new last element wherever it stood before, and to none when the list
// becomes empty.
int adt_ddllist_pop(tAdtDdllist** list)
{
    if (int refused = refusal(list, __func__))
        return refused;
    unlink(*list, (*list)->last);
    (*list)->current = (*list)->last;
    return ADT_DDLLIST_OK;
}

int adt_ddllist_first(tAdtDdllist** list)
{
    if (int refused = refusal(list, __func__))
        return refused;
    (*list)->current = (*list)->first;
    return ADT_DDLLIST_OK;
}

int adt_ddllist_last(tAdtDdllist** list)
{
    if (int refused = refusal(list, __func__))
        return refused;
    (*list)->current = (*list)->last;
    return ADT_DDLLIST_OK;
}

int adt_ddllist_prev(tAdtDdllist** list)
{
    if (int refused = refusal(list, __func__))
        return refused;
    // At the edge the cursor stays put and the code tells the caller to stop, so a backward walk
    // can loop until ADT_DDLLIST_NOPREV.
    if ((*list)->current->prev == nullptr)
        return ADT_DDLLIST_NOPREV;
    (*list)->current = (*list)->current->prev;
    return ADT_DDLLIST_OK;
}

int adt_ddllist_next(tAdtDdllist** list)
{
    if (int refused = refusal(list, __func__))
        return refused;
    if ((*list)->current->next == nullptr)
        return ADT_DDLLIST_NONEXT;
    (*list)->current = (*list)->current->next;
    return ADT_DDLLIST_OK;
}

int adt_ddllist_delete(tAdtDdllist** list)
{
    if (int refused = refusal(list, __func__))
        return refused;
    // The cursor moves on before the unlink, to the next element or, at the end, to the previous
    // one. In A, B, C with B current, the first delete makes C current and a second makes A
    // current. Deleting the only element leaves no cursor.
    tAdtDdllistElement* gone = (*list)->current;
    (*list)->current = gone->next != nullptr ? gone->next : gone->prev;
    unlink(*list, gone);
    return ADT_DDLLIST_OK;
}

int adt_ddllist_moveright(tAdtDdllist** list)
{
    if (int refused = refusal(list, __func__))
        return refused;
    tAdtDdllistElement* current = (*list)->current;
    if (current->next == nullptr)
        return ADT_DDLLIST_NONEXT;
    // The cursor follows the moved element, so repeated calls carry the same value on to the end
    // of the list.
    swap_with_next(*list, current);
    return ADT_DDLLIST_OK;
}

int adt_ddllist_moveleft(tAdtDdllist** list)
{
    if (int refused = refusal(list, __func__))
        return refused;
    tAdtDdllistElement* current = (*list)->current;
    if (current->prev == nullptr)
        return ADT_DDLLIST_NOPREV;
    // Moving left is the same swap seen from the left neighbour, which ends up behind the current
    // element.
    swap_with_next(*list, current->prev);
    return ADT_DDLLIST_OK;
}

int adt_ddllist_sort(tAdtDdllist** list, tAdtDdllistCompare compare)
{
    if (int refused = refusal(list, __func__))
        return refused;
    tAdtDdllist* l = *list;
    // A list of one element counts as a failure here, not as already sorted.
    if (l->count < 2) {
        ETHMON_ERROR("sorting impossible due to a lack of elements");
        return ADT_DDLLIST_FAILED;
    }
    // Insertion sort that relinks: each element moves left past every
    // sorted element that must come after it, never past an equal one.
    tAdtDdllistElement* next_unsorted = l->first->next;
    while (next_unsorted != nullptr) {
        tAdtDdllistElement* element = next_unsorted;
        // Saved before any relinking, because the element's own next changes when it moves.
        next_unsorted = element->next;
        tAdtDdllistElement* before = element->prev;
        while (before != nullptr && compare(before->value, element->value) > 0)
            before = before->prev;
        // No sorted element was passed, so the links are right as they are.
        if (before == element->prev)
            continue;
        element->prev->next = element->next;
        if (element->next != nullptr)
            element->next->prev = element->prev;
        else
            l->last = element->prev;
        // At least one element was passed, so after is never null. For 3, 1, 2 the 1 goes before
        // the 3, giving 1, 3, 2; then the 2 stops at the 1 and goes before the 3.
        tAdtDdllistElement* after = before != nullptr ? before->next : l->first;
        element->prev = before;
        element->next = after;
        after->prev = element;
        if (before != nullptr)
            before->next = element;
        else
            l->first = element;
    }
    return ADT_DDLLIST_OK;
}

int adt_ddllist_free(tAdtDdllist** list)
{
    if (refused_no_list(list, __func__))
        return ADT_DDLLIST_NOLIST;
    // Each unlink frees the block parked by the one before it, so after the loop only the last
    // removed element is left, in spare.
    while ((*list)->first != nullptr)
        unlink(*list, (*list)->first);
    free((*list)->spare);
    // A mutex that cannot be destroyed is only reported; the list is freed all the same. The
    // caller must have released the lock before this call.
    if (pthread_pw_destroy_mutex(&(*list)->pListLock) != 0)
        ETHMON_WARNING("destroying (*ppddlliList)->pListLock failed, called this before unlocking list?");
    free(*list);
    *list = nullptr;
    return ADT_DDLLIST_OK;
}

int adt_ddllist_length(tAdtDdllist** list)
{
    if (refused_no_list(list, __func__))
        return ADT_DDLLIST_NOLIST;
    return int((*list)->count);
}

// Returns the list's own copy, not a new one, so the pointer must not be used once the element's
// block is reused or freed. An empty list gives null without a warning.
void* adt_ddllist_value(tAdtDdllist** list)
{
    if (refused_no_list(list, __func__) || (*list)->current == nullptr)
        return nullptr;
    return (*list)->current->value;
}

int adt_ddllist_valuesize(tAdtDdllist** list)
{
    if (refused_no_list(list, __func__))
        return ADT_DDLLIST_NOLIST;
    // Tested here rather than through refusal, so asking an empty list for a size prints nothing.
    if ((*list)->current == nullptr)
        return ADT_DDLLIST_EMPTY;
    return (*list)->current->size;
}

int adt_ddllist_sizeall(tAdtDdllist** list)
{
    if (refused_no_list(list, __func__))
        return ADT_DDLLIST_NOLIST;
    return (*list)->sizeall;
}

int adt_ddllist_liststate(tAdtDdllist** list)
{
    // A missing list is a regular answer here, so callers can probe for one without causing a
    // warning.
    if (*list == nullptr)
        return ADT_DDLLIST_LISTSTATE_NOLIST;
    return (*list)->count == 0 ? ADT_DDLLIST_LISTSTATE_EMPTYLIST : ADT_DDLLIST_LISTSTATE_ELEMENTS;
}

// The null check comes before the lock is held, so the mutex cannot guard against another thread
// freeing the list.
int adt_ddllist_locklist(tAdtDdllist** list)
{
    if (refused_no_list(list, __func__))
        return ADT_DDLLIST_NOLIST;
    if (pthread_pw_lock_mutex(&(*list)->pListLock) != 0) {
        ETHMON_ERROR("error locking (*ppddlliList)->pListLock ");
        return ADT_DDLLIST_FAILED;
    }
    return ADT_DDLLIST_OK;
}

int adt_ddllist_unlocklist(tAdtDdllist** list)
{
    if (refused_no_list(list, __func__))
        return ADT_DDLLIST_NOLIST;
    if (pthread_pw_unlock_mutex(&(*list)->pListLock) != 0) {
        ETHMON_ERROR("error unlocking (*ppddlliList)->pListLock ");
        return ADT_DDLLIST_FAILED;
    }
    return ADT_DDLLIST_OK;
}

int adt_ddllist_put(tAdtDdllist** list)
{
    if (int refused = refusal(list, __func__))
        return refused;
    printf("Element: ");
    put_value((*list)->current);
    return ADT_DDLLIST_OK;
}

int adt_ddllist_putall(tAdtDdllist** list)
{
    if (int refused = refusal(list, __func__))
        return refused;
    int index = 0;
    // Walks with its own pointer, so printing leaves the cursor in place.
    for (const tAdtDdllistElement* e = (*list)->first; e != nullptr; e = e->next, ++index) {
        printf("Element[" ETHMON_COLOR_CYAN "%d" ETHMON_RESET "]: ", index);
        put_value(e);
    }
    return ADT_DDLLIST_OK;
}
