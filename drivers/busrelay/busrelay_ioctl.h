/* Control requests of the SPI link device /dev/spi0. Written with the _IO*
 * macros so that the number has the board's value on the board and the
 * right data direction on any other machine. */
#ifndef BUSRELAY_IOCTL_H
#define BUSRELAY_IOCTL_H

#include <linux/ioctl.h>

/* Argument: int; 1 and 0 switch the controller's DPRAM access. */
#define SPI_IOC_DPRAM_CTRL _IOWR('j', 0x50, int)

#endif
