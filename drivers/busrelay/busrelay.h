/* busrelay, the module of the SPI link to the controller (/dev/spi0), as
 * its loader sees it. */
#ifndef BUSRELAY_H
#define BUSRELAY_H

#include "kernel_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

extern struct module busrelay_module;

#ifdef __cplusplus
}
#endif

#endif
