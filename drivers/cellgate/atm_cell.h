/* The 52-byte ATM cell exchanged with the ATM driver: the UNI header
 * without HEC, then the 48-byte payload. */
#ifndef ATM_CELL_H
#define ATM_CELL_H

#include "kcompat.h"

#define ATM_CELL_BYTES 52
#define ATM_HEADER_BYTES 4
#define ATM_PAYLOAD_BYTES 48

/* Payload byte 0 of a fault-management loopback cell; byte 1 is its
 * indication, non-zero in a request. */
#define OAM_FM_LOOPBACK 0x18

/* 12 bits, the GFC bits included. */
static inline unsigned atm_cell_vpi(const u8 *cell)
{
	return cell[0] * 16u + (cell[1] >> 4);
}

static inline unsigned atm_cell_vci(const u8 *cell)
{
	return (cell[1] & 0x0Fu) * 4096u + cell[2] * 16u + (cell[3] >> 4);
}

static inline unsigned atm_cell_pti(const u8 *cell)
{
	return (cell[3] >> 1) & 7u;
}

static inline unsigned atm_cell_clp(const u8 *cell)
{
	return cell[3] & 1u;
}

#endif
