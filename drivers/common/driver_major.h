/* A one-entry registry that publishes the module's character-device major
 * number under /proc/driver/<name>. Used at load and unload only. */
#ifndef DRIVER_MAJOR_H
#define DRIVER_MAJOR_H

#include "driver_module.h"

#define DRIVER_MAJOR_NAME_LEN 24

void register_driver_major(const char *name, int major);
/* The major the name held, or 0. */
int unregister_driver_major(const char *name);

#endif
