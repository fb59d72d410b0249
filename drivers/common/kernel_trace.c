/*
 * Builds a log line in one static buffer behind a fixed prefix, adding the time since tStartTime
 * when the level asks for it, and hands it to printk. Hex dumps, assertion reports and level
 * changes all go through TRACE, so they obey qvdebug_level too.
 */
#include "kernel_trace.h"

#define LOG_PREFIX "<2>"
#define LOG_PREFIX_LEN 3

int qvdebug_level = 1;
struct timeval tStartTime;

/* Only used with local interrupts off, so that lines from process, tasklet
 * and interrupt context never mix. */
static char szTraceBuff[TRACE_BUFF_LEN] = LOG_PREFIX;

static void timeval_since_start(const struct timeval *now, struct timeval *diff)
{
	diff->tv_sec = now->tv_sec - tStartTime.tv_sec;
	diff->tv_usec = now->tv_usec - tStartTime.tv_usec;
	/* Borrows a second: from 0.9 s to 2.1 s the raw differences are 2 s and -800000 us, which
	   become 1 s and 200000 us. */
	if (now->tv_usec < tStartTime.tv_usec) {
		diff->tv_sec -= 1;
		diff->tv_usec += 1000000;
	}
}

void TRACE(int mask, const char *fmt, ...)
{
	unsigned long flags;
	size_t used = LOG_PREFIX_LEN;
	va_list ap;

	if ((mask & qvdebug_level) != mask)
		return;
	local_irq_save(flags);
	preempt_disable();
	if (qvdebug_level & TRACE_TIMESTAMP) {
		struct timeval now, diff;

		do_gettimeofday(&now);
		timeval_since_start(&now, &diff);
		snprintf(szTraceBuff + used, sizeof(szTraceBuff) - used, "%.8u:%.3d ", (unsigned)diff.tv_sec,
			 (int)(diff.tv_usec / 1000));
		used = strlen(szTraceBuff);
	}
	va_start(ap, fmt);
	vsnprintf(szTraceBuff + used, sizeof(szTraceBuff) - used, fmt, ap);
	va_end(ap);
	printk("%s", szTraceBuff);
	preempt_enable();
	local_irq_restore(flags);
}

int BytesToSz(const void *bytes, int n, char *text, int room)
{
	const u8 *b = bytes;
	int i;

	if (room > 0)
		text[0] = '\0';
	for (i = 0; i < n; i++) {
		if (3 * (i + 1) + 1 > room)
			return 0;
		snprintf(text + 3 * i, 4, "%.2X ", b[i]);
		/* A byte takes three characters and the text one closing NUL, so two bytes need 7; a room
		   of exactly 7 holds both yet still gives 0. */
		if (3 * (i + 1) + 1 == room)
			return 0;
	}
	return 1;
}

void TRACEMEM(const char *label, const void *bytes, int n)
{
	char text[TRACEMEM_ROOM];
	int room = TRACEMEM_ROOM - (int)strlen(label);
	int whole;

	if ((TRACE_CRIT & qvdebug_level) != TRACE_CRIT)
		return;
	if (room < 1)
		room = 1;
	whole = BytesToSz(bytes, n, text, room);
	TRACE(TRACE_CRIT, "%s L:%d[%s%s]\n", label, n, text, whole ? "" : "...");
}

void ASSERT_HANDLER(const char *file, int line)
{
	TRACE(TRACE_CRIT, "Assertion failed (%s: %d)\n", file, line);
}

int GET_DEBUG_LEVEL(void)
{
	return qvdebug_level;
}

int SET_DEBUG_LEVEL(int mask)
{
	int old = qvdebug_level;

	qvdebug_level = mask;
	/* Traced under the new mask, so a mask without TRACE_INFO changes the level silently. */
	TRACE(TRACE_INFO, "Debug level changed from %X to %X\n", old, mask);
	return old;
}
