// Variables of the boot loader's environment (the MAC address "ethaddr"),
// read and written through the board's environment tools in /home; the
// environment lives in the flash partition /dev/mtd/2.
#pragma once

#include <cstddef>

constexpr size_t UBOOT_ENV_VALUE_MAX = 200;

// 1 and the value (its first blank-delimited word), or 0.
int get_uboot_env(const char* name, char* value, size_t value_size);
// 1 when the partition was rewritten, 0 when it was not. Below a board
// root the partition is never one that resolves to a file outside it.
int set_uboot_env(const char* name, const char* value);
