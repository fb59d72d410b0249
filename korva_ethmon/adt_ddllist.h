// A doubly linked list of value copies of any size with a cursor (the
// current element) through which elements are read, inserted and deleted.
// A list is held as a list pointer and every call takes its address. No call
// takes the list's own lock: a caller that shares a list between threads
// brackets its calls with adt_ddllist_locklist / adt_ddllist_unlocklist.
#pragma once

#include <cstdint>
#include <pthread.h>

struct tAdtDdllistElement {
    int32_t size;
    void* value;
    tAdtDdllistElement* prev;
    tAdtDdllistElement* next;
};

struct tAdtDdllist {
    pthread_mutex_t* pListLock;
    uint32_t count;
    int32_t sizeall;
    tAdtDdllistElement* first;
    tAdtDdllistElement* last;
    tAdtDdllistElement* current; // none only while the list is empty
    // The block of the element deleted last, kept for the next insertion of
    // a value of the same size: a list that takes one value in and one out
    // per packet allocates nothing in the steady state.
    tAdtDdllistElement* spare;
};

enum : int {
    ADT_DDLLIST_LISTSTATE_NOLIST = -2,
    ADT_DDLLIST_LISTSTATE_EMPTYLIST = -1,
    ADT_DDLLIST_LISTSTATE_ELEMENTS = -3,
};

enum : int {
    ADT_DDLLIST_OK = 0,
    ADT_DDLLIST_EMPTY = -1,
    ADT_DDLLIST_NOLIST = -2,
    ADT_DDLLIST_NOMEM = -4,
    ADT_DDLLIST_NOPREV = -5,
    ADT_DDLLIST_NONEXT = -6,
    ADT_DDLLIST_FAILED = -7,
};

// Order of two values: more than 0 when the element's value must come after
// the new one.
using tAdtDdllistCompare = int (*)(const void* element_value, const void* new_value);

int adt_ddllist_new(tAdtDdllist** list);
int adt_ddllist_insertbefore(tAdtDdllist** list, const void* value, int32_t size);
int adt_ddllist_insertordered(tAdtDdllist** list, const void* value, int32_t size, tAdtDdllistCompare compare);
int adt_ddllist_push(tAdtDdllist** list, const void* value, int32_t size);
int adt_ddllist_pop(tAdtDdllist** list);
int adt_ddllist_first(tAdtDdllist** list);
int adt_ddllist_last(tAdtDdllist** list);
int adt_ddllist_prev(tAdtDdllist** list);
int adt_ddllist_next(tAdtDdllist** list);
int adt_ddllist_delete(tAdtDdllist** list);
int adt_ddllist_moveright(tAdtDdllist** list);
int adt_ddllist_moveleft(tAdtDdllist** list);
int adt_ddllist_sort(tAdtDdllist** list, tAdtDdllistCompare compare);
int adt_ddllist_free(tAdtDdllist** list);
int adt_ddllist_length(tAdtDdllist** list);
void* adt_ddllist_value(tAdtDdllist** list);
int adt_ddllist_valuesize(tAdtDdllist** list);
int adt_ddllist_sizeall(tAdtDdllist** list);
int adt_ddllist_liststate(tAdtDdllist** list);
int adt_ddllist_locklist(tAdtDdllist** list);
int adt_ddllist_unlocklist(tAdtDdllist** list);
int adt_ddllist_put(tAdtDdllist** list);
int adt_ddllist_putall(tAdtDdllist** list);
