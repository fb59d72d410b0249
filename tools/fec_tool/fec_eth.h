// eth0's PHY registers (MII requests) and link settings (ethtool requests),
// the one place where fec_tool reaches the interface. On the board these are
// SIOCGMIIREG, SIOCSMIIREG and SIOCETHTOOL on an AF_INET socket; the PC's
// build answers them from a register file and records the settings (see
// fec_eth_regfile.cpp), so it never reaches an interface of the PC.
// Every call returns 0, or -1 with errno set.
#pragma once

#include <cstdint>

// The handle for the requests.
int fec_eth_open();
void fec_eth_close(int handle);

int fec_mii_read(int handle, int reg, uint16_t* value);
int fec_mii_write(int handle, int reg, uint16_t value);

// ETHTOOL_SSET: speed, duplex and autonegotiation; everything else 0.
int fec_ethtool_sset(int handle, int speed, int full_duplex, int autoneg);
// ETHTOOL_SPAUSEPARAM with autonegotiation 0.
int fec_ethtool_spauseparam(int handle, int rx_pause, int tx_pause);
// ETHTOOL_NWAY_RST.
int fec_ethtool_nway_rst(int handle);
