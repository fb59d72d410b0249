/*
 * Keeps one name with its major number in static variables and shows the number as decimal text
 * through a /proc entry. An empty registered_name marks the slot as free; while it is taken,
 * another registration is refused with a message, and only the stored name can release it. There
 * is no lock, so calls must not overlap.
 */
#include "driver_major.h"

#include "kcompat.h"

/* Exactly "driver/" (7), the longest stored name (24) and the terminator. */
#define PROC_PATH_LEN 32

static char registered_name[DRIVER_MAJOR_NAME_LEN + 1];
static int registered_major;

static int _driver_major_read_proc(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	(void)start;
	(void)off;
	(void)count;
	(void)data;
	*eof = 1;
	return sprintf(page, "%d", registered_major);
}

static void proc_path(char *path, const char *name)
{
	snprintf(path, PROC_PATH_LEN, "driver/%s", name);
}

void register_driver_major(const char *name, int major)
{
	char path[PROC_PATH_LEN];

	if (registered_name[0] != '\0') {
		printk("Can't register driver major for <%s> (already registered <%s>)\n", name, registered_name);
		return;
	}
	snprintf(registered_name, sizeof(registered_name), "%s", name);
	proc_path(path, registered_name);
	create_proc_read_entry(path, 0444, NULL, _driver_major_read_proc, NULL);
	registered_major = major;
}

int unregister_driver_major(const char *name)
{
	char path[PROC_PATH_LEN];
	int major;

	if (registered_name[0] == '\0') {
		printk("Can't un-register driver major for <%s> it is not registered\n", name);
		return 0;
	}
	if (strcmp(name, registered_name) != 0) {
		printk("Can't un-register driver major for <%s> it was not registred( registered <%s>)\n", name,
		       registered_name);
		return 0;
	}
	/* Built before the name is cleared, since the path is derived from it. */
	proc_path(path, registered_name);
	remove_proc_entry(path, NULL);
	registered_name[0] = '\0';
	major = registered_major;
	registered_major = 0;
	return major;
}
