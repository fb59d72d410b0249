// The PC's side of the seam. eth0's PHY is the register file
// $BOARD_ROOT/devhost/eth0_mii: line n holds register n as four hex digits,
// and a line "----" makes every request for that register fail with EIO.
// Each ethtool request is appended as one line to
// $BOARD_ROOT/devhost/eth0_ethtool; a request named on a line of
// $BOARD_ROOT/devhost/eth0_ethtool_fail fails with EIO instead. Without the
// register file every MII request fails with ENODEV.
#include "board_path.h"
#include "fec_eth.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int MII_REGISTERS = 32;
constexpr const char* REG_FAILS = "----";

std::string mii_file() { return board_path("/devhost/eth0_mii"); }

bool load_registers(std::vector<std::string>* lines)
{
    std::ifstream in(mii_file());
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);)
        lines->push_back(line);
    lines->resize(MII_REGISTERS, "0000");
    return true;
}

int register_line(int reg, std::vector<std::string>* lines)
{
    if (!load_registers(lines)) {
        errno = ENODEV;
        return -1;
    }
    if (reg < 0 || reg >= MII_REGISTERS) {
        errno = EINVAL;
        return -1;
    }
    if ((*lines)[size_t(reg)] == REG_FAILS) {
        errno = EIO;
        return -1;
    }
    return 0;
}

bool request_fails(const std::string& name)
{
    std::ifstream in(board_path("/devhost/eth0_ethtool_fail"));
    for (std::string line; std::getline(in, line);)
        if (line == name)
            return true;
    return false;
}

int record_request(const std::string& name, const std::string& fields)
{
    if (request_fails(name)) {
        errno = EIO;
        return -1;
    }
    std::ofstream out(board_path("/devhost/eth0_ethtool"), std::ios::app);
    out << name << fields << '\n';
    if (!out) {
        errno = EIO;
        return -1;
    }
    return 0;
}

} // namespace

int fec_eth_open() { return 0; }

void fec_eth_close(int) {}

int fec_mii_read(int, int reg, uint16_t* value)
{
    std::vector<std::string> lines;
    *value = 0;
    if (register_line(reg, &lines) < 0)
        return -1;
    const char* text = lines[size_t(reg)].c_str();
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 16);
    if (end == text || *end != '\0' || v > 0xFFFF) {
        errno = EIO;
        return -1;
    }
    *value = uint16_t(v);
    return 0;
}

int fec_mii_write(int, int reg, uint16_t value)
{
    std::vector<std::string> lines;
    if (register_line(reg, &lines) < 0)
        return -1;
    char text[8];
    std::snprintf(text, sizeof(text), "%.4X", value);
    lines[size_t(reg)] = text;
    std::ofstream out(mii_file(), std::ios::trunc);
    for (const std::string& line : lines)
        out << line << '\n';
    if (!out) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int fec_ethtool_sset(int, int speed, int full_duplex, int autoneg)
{
    return record_request("ETHTOOL_SSET", " speed=" + std::to_string(speed) + " duplex=" +
                                              std::to_string(full_duplex) + " autoneg=" + std::to_string(autoneg));
}

int fec_ethtool_spauseparam(int, int rx_pause, int tx_pause)
{
    return record_request("ETHTOOL_SPAUSEPARAM",
                          " autoneg=0 rx_pause=" + std::to_string(rx_pause) + " tx_pause=" + std::to_string(tx_pause));
}

int fec_ethtool_nway_rst(int) { return record_request("ETHTOOL_NWAY_RST", ""); }
