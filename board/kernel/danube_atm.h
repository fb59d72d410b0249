/* The Danube ATM driver's calls that cellgate uses, as the PC's simulated
 * driver offers them (danube_atm.cpp). */
#ifndef DANUBE_ATM_H
#define DANUBE_ATM_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include "kernel_layer.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A cell (52 bytes) received for the OAM flow; null: the cell last given
 * to danube_ppe_send_oam has been sent. */
typedef void (*ifx_oam_rcv_fn)(u8 *cell);
void ifx_set_oam_rcv_function(ifx_oam_rcv_fn fn);
/* Negative when refused; the confirmation comes later through the hook. */
int danube_ppe_send_oam(const u8 *cell);
/* Fills the driver's words of the 124-byte block. */
void danube_ppe_read_stati(u8 *block);
void danube_ppe_reset_stati(void);
/* The kernel's ATM VCC socket table: the sockets in bucket i (i < 32). */
#define ATM_VCC_HASH_SIZE 32
int kl_atm_vcc_bucket_count(int bucket);

#ifdef __cplusplus
}
#endif

#endif
