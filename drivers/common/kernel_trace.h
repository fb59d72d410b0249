/* Mask-controlled trace lines to the kernel log, hex dumps and non-fatal
 * assertion reports. Each module carries its own copy of the mask and the
 * time base. */
#ifndef KERNEL_TRACE_H
#define KERNEL_TRACE_H

#include "driver_module.h"
#include "kcompat.h"

#define TRACE_CRIT 0x1
#define TRACE_INFO 0x2
#define TRACE_INTERFACE 0x4
#define TRACE_FILE_IO 0x8
#define TRACE_INT_IO 0x10
#define TRACE_TIMESTAMP 0x20
#define TRACE_FUNC_CALL 0x40
#define TRACE_INT_CALL 0x80
/* Named in cellgate's mask list; no trace line uses them. */
#define TRACE_PRINT_CELLS_AAL5 0x10000
#define TRACE_PRINT_CELLS_AAL0 0x20000
#define TRACE_PRINT_CELLS_HEX 0x40000
#define TRACE_PRINT_CELLS_DCD 0x80000
#define TRACE_GEN_EXTRA_CELLS 0x100000
#define TRACE_RCQ_LOOP 0x200000

#define TRACE_BUFF_LEN 512
#define TRACEMEM_ROOM 81

extern int qvdebug_level;
/* Time base of the TIMESTAMP prefix. */
extern struct timeval tStartTime;

/* Prints when every bit of mask is set in qvdebug_level (mask 0 always). */
void TRACE(int mask, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Hex dump of n bytes, at mask 1. */
void TRACEMEM(const char *label, const void *bytes, int n);
/* 1 when all n bytes went into text with room to spare, else 0. */
int BytesToSz(const void *bytes, int n, char *text, int room);
void ASSERT_HANDLER(const char *file, int line);
int GET_DEBUG_LEVEL(void);
int SET_DEBUG_LEVEL(int mask);

#define ASSERT(cond)                                                                                                   \
	do {                                                                                                           \
		if (!(cond))                                                                                           \
			ASSERT_HANDLER(__FILE_NAME__, __LINE__);                                                       \
	} while (0)

#endif
