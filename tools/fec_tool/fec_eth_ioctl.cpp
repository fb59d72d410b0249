// The board's side of the seam: MII and ethtool requests on eth0.
#include "fec_eth.h"

#include <cstring>
#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each call builds a zeroed request on the stack, names eth0 in it and issues one ioctl on the
// caller's socket; nothing but that handle lasts between calls.
constexpr int PHY_ADDRESS = 0;

void name_eth0(ifreq* ifr)
{
    std::memset(ifr, 0, sizeof(*ifr));
    std::strncpy(ifr->ifr_name, "eth0", IFNAMSIZ - 1);
}

int mii_request(int handle, unsigned long request, int reg, uint16_t* value)
{
    ifreq ifr;
    name_eth0(&ifr);
    // The MII fields overlay ifreq's own union, so the driver's answer comes back inside ifr.
    auto* mii = reinterpret_cast<mii_ioctl_data*>(&ifr.ifr_ifru);
    mii->phy_id = PHY_ADDRESS;
    mii->reg_num = uint16_t(reg);
    mii->val_in = *value;
    // On failure *value keeps what the caller put there: 0 for fec_mii_read.
    if (ioctl(handle, request, &ifr) < 0)
        return -1;
    *value = mii->val_out;
    return 0;
}

int ethtool_request(int handle, void* data)
{
    ifreq ifr;
    name_eth0(&ifr);
    // Only the pointer travels in ifr, so the command struct must outlive the ioctl.
    ifr.ifr_data = static_cast<char*>(data);
    return ioctl(handle, SIOCETHTOOL, &ifr) < 0 ? -1 : 0;
}

} // namespace

int fec_eth_open() { return socket(AF_INET, SOCK_STREAM, 0); }

void fec_eth_close(int handle) { close(handle); }

int fec_mii_read(int handle, int reg, uint16_t* value)
{
    *value = 0;
    return mii_request(handle, SIOCGMIIREG, reg, value);
}

// The copy back from val_out lands in the by-value parameter and is dropped.
int fec_mii_write(int handle, int reg, uint16_t value) { return mii_request(handle, SIOCSMIIREG, reg, &value); }

int fec_ethtool_sset(int handle, int speed, int full_duplex, int autoneg)
{
    ethtool_cmd cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.cmd = ETHTOOL_SSET;
    cmd.speed = uint16_t(speed);
    // The flag maps directly: 1 is DUPLEX_FULL, 0 is DUPLEX_HALF.
    cmd.duplex = uint8_t(full_duplex);
    cmd.autoneg = uint8_t(autoneg);
    return ethtool_request(handle, &cmd);
}

int fec_ethtool_spauseparam(int handle, int rx_pause, int tx_pause)
{
    ethtool_pauseparam pause;
    // This leaves pause.autoneg 0, so the two flags below are forced, not negotiated.
    std::memset(&pause, 0, sizeof(pause));
    pause.cmd = ETHTOOL_SPAUSEPARAM;
    pause.rx_pause = uint32_t(rx_pause);
    pause.tx_pause = uint32_t(tx_pause);
    return ethtool_request(handle, &pause);
}

int fec_ethtool_nway_rst(int handle)
{
    ethtool_value value;
    std::memset(&value, 0, sizeof(value));
    value.cmd = ETHTOOL_NWAY_RST;
    return ethtool_request(handle, &value);
}
