/* Control request of the outside driver /dev/sdrv2: the traffic counters of
 * one network interface. Written with the _IO* macros so that the number has
 * the board's value on the board and the right data direction on any other
 * machine. */
#ifndef SDRV_IOCTL_H
#define SDRV_IOCTL_H

#include <linux/ioctl.h>

/* The argument is one flat block of SDRV_IF_STATS_LEN bytes. In: the
 * interface name, NUL-terminated, at its start. Out: SDRV_IF_STATS_WORDS
 * 32-bit counters in host order, laid out as the kernel's net_device_stats
 * of the board (Linux 2.6, 32-bit). 0 when the interface exists. */
#define SDRV_IF_STATS_LEN 92
#define SDRV_IF_STATS_WORDS 23
#define SDRV_IOC_IF_STATS _IOWR('k', 0x40, char[SDRV_IF_STATS_LEN])

/* Index of each 32-bit word in the counter block. */
enum sdrv_if_stats_word {
	SDRV_RX_PACKETS = 0,
	SDRV_TX_PACKETS = 1,
	SDRV_RX_BYTES = 2,
	SDRV_TX_BYTES = 3,
	SDRV_RX_ERRORS = 4,
	SDRV_TX_ERRORS = 5,
	SDRV_RX_DROPPED = 6,
	SDRV_TX_DROPPED = 7,
	SDRV_MULTICAST = 8,
	SDRV_COLLISIONS = 9,
	SDRV_RX_LENGTH_ERRORS = 10,
	SDRV_RX_OVER_ERRORS = 11,
	SDRV_RX_CRC_ERRORS = 12,
	SDRV_RX_FRAME_ERRORS = 13,
	SDRV_RX_FIFO_ERRORS = 14,
	SDRV_RX_MISSED_ERRORS = 15,
	SDRV_TX_ABORTED_ERRORS = 16,
	SDRV_TX_CARRIER_ERRORS = 17,
	SDRV_TX_FIFO_ERRORS = 18,
	SDRV_TX_HEARTBEAT_ERRORS = 19,
	SDRV_TX_WINDOW_ERRORS = 20,
	SDRV_RX_COMPRESSED = 21,
	SDRV_TX_COMPRESSED = 22,
};

#endif
