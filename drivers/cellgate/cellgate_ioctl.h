/* The ATM OAM device /dev/oam_atm0 of cellgate: its records and control
 * requests. Written with the _IO* macros so that each number has the
 * board's value on the board and the right data direction on any other
 * machine.
 *
 * Every read returns one record and every write takes one record:
 *   offset 0  u32 type (OAM_REC_*)
 *   offset 4  u16 length of the cell, 52
 *   offset 6  the cell without HEC: 4 header bytes as on the UNI (GFC and
 *             VPI, VPI and VCI, VCI, VCI and PTI and CLP), 48 payload bytes
 * All fields are big-endian, as on the board. */
#ifndef CELLGATE_IOCTL_H
#define CELLGATE_IOCTL_H

#include <linux/ioctl.h>

#define OAM_REC_RX_CELL 0x400 /* read: an OAM cell received */
#define OAM_REC_TX_CELL 0x401 /* write: an OAM cell to send */
#define OAM_REC_TX_CONF 0x402 /* read: copy of a cell after it was sent */

/* /dev/oam_atm1, the bit error rate test: a write takes one record of the
 * pattern to send (48 payload bytes a cell, length up to 65535); reads give
 * the payload that came back, or a record that asks for another read. */
#define OAM_REC_BERT_TX 0x403
#define OAM_REC_BERT_RX 0x404
#define OAM_REC_BERT_RX_MORE 0x405

#define OAM_HEADER_BYTES 6
#define OAM_CELL_LEN 52
#define OAM_CELL_HEADER_LEN 4
#define OAM_PAYLOAD_LEN 48
#define OAM_RECORD_LEN (OAM_HEADER_BYTES + OAM_CELL_LEN)

/* The statistics block: 31 u32 words, big-endian as on the board; the byte
 * offsets of the words that the system reads. */
#define ATM_STATI_BLOCK_LEN 124
enum atm_stati_offset {
	ATM_STATI_RX_HEC_ERRORS = 0,
	ATM_STATI_TX_CONFIRMED = 4,     /* send confirmations of the ATM driver */
	ATM_STATI_HOOK_CELLS = 8,       /* cells handed over by the ATM driver */
	ATM_STATI_TX_REFUSED = 12,
	ATM_STATI_BAD_CRC10 = 28,
	ATM_STATI_PING_LOOPED = 32,     /* loopback requests answered by the module */
	ATM_STATI_OAM_TX = 36,
	ATM_STATI_OAM_RX = 40,
	ATM_STATI_UNMAPPED = 44,
	ATM_STATI_LOOPED = 48,
	ATM_STATI_IGNORED_OVERRUN = 52,
	ATM_STATI_OAM_PAIRS = 60,       /* two {u16 VCI, u16 VPI} */
	ATM_STATI_UNMAPPED_INDEX = 68,  /* the more recent unmapped pair, 0 or 1 */
	ATM_STATI_UNMAPPED_PAIRS = 72,  /* two {u16 VCI, u16 VPI} */
	ATM_STATI_SAR_TX_BUFFERS = 80,
	ATM_STATI_SAR_RX_BUFFERS = 88,
	ATM_STATI_RX_ABORTS = 92,
	ATM_STATI_RX_BAD_LEN = 96,
	ATM_STATI_CRC32_ERRORS = 100,
	ATM_STATI_CLP = 104,
	ATM_STATI_HEC = 108,
	ATM_STATI_RX_GOOD_BUFFERS = 112,
	ATM_STATI_SAR_RX_CELLS = 116,
	ATM_STATI_SAR_TX_CELLS = 120,
};
/* Bytes 56 to 79 read 0xFF at load and after a reset until filled. */
#define ATM_STATI_UNSET_FIRST 56
#define ATM_STATI_UNSET_END 80

#define QVATM_READ_ATM_STATI _IOR('j', 0x60, char[ATM_STATI_BLOCK_LEN])
#define QVATM_RESET_ATM_STATI _IO('j', 0x61)
#define QVATM_TX_START _IO('j', 0x63)
/* Argument: u32, 0 data mode, any other value VCC scan mode. */
#define QVATM_SET_SCAN_MODE _IOW('j', 0x64, unsigned int)
/* 0 while any ATM VCC exists, else refused (EPERM). */
#define QVATM_IS_ANY_VCC_READY _IO('j', 0x65)
/* Refused with ENOTTY: the link has no serial address to read, which the
 * ATM OAM task takes as a ready link. */
#define QVATM_READ_SERIAL_ADD _IOR('j', 0x66, unsigned int)
/* Argument: two u32 words, the cells a record may carry and
 * VPI << 20 | VCI << 4. */
#define QVATM_BERT_SETUP _IOW('j', 0x62, unsigned int[2])

#endif
