/* Requests of the outside Ethernet PHY driver /dev/ephy. Written with the
 * _IO* macros so that each number has the board's value on the board and the
 * right data direction on any other machine; every argument is one flat
 * block of the size in the number. */
#ifndef EPHY_IOCTL_H
#define EPHY_IOCTL_H

#include <linux/ioctl.h>
#include <stdint.h>

#define PHY_IOC_MAGIC 0x7F

/* One register: read when write is 0 (the value comes back in value). */
struct phy_reg_access {
	uint32_t offset;
	uint32_t value;
	uint32_t write;
};

/* Result of the virtual cable test; distances in metres x 1024; status 0
 * normal, 1 short, 2 open, anything else failed. */
struct phy_cable_test {
	uint32_t rx_amplitude;
	uint32_t rx_distance;
	uint32_t rx_status;
	uint32_t tx_amplitude;
	uint32_t tx_distance;
	uint32_t tx_status;
};

#define PHY_IOC_ENABLE _IOWR(PHY_IOC_MAGIC, 1, uint32_t)
#define PHY_IOC_DISABLE _IOWR(PHY_IOC_MAGIC, 2, uint32_t)
#define PHY_IOC_REG_ACCESS _IOWR(PHY_IOC_MAGIC, 3, struct phy_reg_access)
#define PHY_IOC_STATUS _IOWR(PHY_IOC_MAGIC, 4, uint32_t)
#define PHY_IOC_RESET _IOWR(PHY_IOC_MAGIC, 5, uint32_t)
#define PHY_IOC_CONFIG _IOWR(PHY_IOC_MAGIC, 6, uint32_t)
#define PHY_IOC_CABLE_TEST _IOWR(PHY_IOC_MAGIC, 7, struct phy_cable_test)

/* Status bits of PHY_IOC_STATUS. */
#define PHY_STATUS_LINK 0x01
#define PHY_STATUS_100 0x02
#define PHY_STATUS_FULL_DUPLEX 0x04
#define PHY_STATUS_FLOW_CONTROL 0x08
#define PHY_STATUS_MDIX 0x10
#define PHY_STATUS_REVERSED 0x20
#define PHY_STATUS_JABBER 0x40

/* Configuration bits of PHY_IOC_CONFIG. */
#define PHY_CONFIG_100 0x02
#define PHY_CONFIG_FULL_DUPLEX 0x04
#define PHY_CONFIG_FLOW_CONTROL 0x08
#define PHY_CONFIG_LOOPBACK 0x10
#define PHY_CONFIG_AUTONEG 0x20

#endif
