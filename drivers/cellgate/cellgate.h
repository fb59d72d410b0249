/* cellgate, the module of the ATM OAM devices (/dev/oam_atm0,
 * /dev/oam_atm1), as its loader sees it. */
#ifndef CELLGATE_H
#define CELLGATE_H

#include "kernel_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

extern struct module cellgate_module;

#ifdef __cplusplus
}
#endif

#endif
