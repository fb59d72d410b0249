// fec_tool: service tool for eth0 and its PHY. Reads and writes PHY
// registers over MDIO, prints a value as a bit picture, shows and sets the
// link mode through ethtool and prints the inter-packet gap table for the
// traffic generator. -r with a register exits with the register's low byte,
// which service scripts use.
#include "fec_eth.h"
#include "qvdbg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Picks one action from the letter in the first argument and turns its result into the process's
// exit status. The register and link mode actions check their operands first, then open a handle,
// pass it down to the fec_mii and fec_ethtool calls and close it before they return; the bit
// picture and the gap table need no handle. Every register transfer goes through fec_read_mdio_reg
// or fec_write_mdio_reg, which print what they move, so an action that prints a summary of its own
// shows a register twice. Link mode decoding reads through the same function, and its report
// therefore follows four register lines.
constexpr int EXIT_FAILED = -1; // status 255

// One row of the register table: the number used on the MDIO bus and the label shown for it.
struct PhyRegister {
    int number;
    const char* name;
};

// This table sets both the labels and the registers that a read of all registers visits, in this
// order; numbers left out, such as 9, can still be read or written one at a time. The labels are
// padded with dots to one width so that the columns of the output line up.
const PhyRegister PHY_REGISTERS[] = {
    { 0, "Control Register......................" },
    { 1, "Status Register #1...................." },
    { 2, "PHY Identification Register 1........." },
    { 3, "PHY Identification Register 2........." },
    { 4, "Auto-Negotiation Advertisement Reg...." },
    { 5, "Auto-Neg Link Partner Base Pg Ab. Reg." },
    { 6, "Auto-Neg Expansion Register..........." },
    { 7, "Auto-Neg Next Page Transmit Register.." },
    { 8, "Auto-Neg Link Partner Rec Next Pg Reg." },
    { 16, "Port Configuration Register..........." },
    { 17, "Status Register #2...................." },
    { 18, "Interrupt Enable Register............." },
    { 19, "Interrupt Status Register............." },
    { 20, "LED Configuration Register............" },
    { 26, "Digital Config Register..............." },
    { 27, "Transmit Control Register #?.........." },
    { 28, "Transmit Control Register #?.........." },
    { 29, "Transmit Control Register #?.........." },
    { 30, "Transmit Control Register #2.........." },
};

// The registers that get_eth_mode decodes.
enum : int {
    REG_CONTROL = 0,
    REG_STATUS1 = 1,
    REG_ADVERTISE = 4,
    REG_STATUS2 = 17,
};

// help() passes this text to printf as the format, so a percent sign has to be doubled here to
// come out once.
const char HELP_TEXT[] =
    "?          - help screen\n"
    "w          - write MDIO register value: REG HEX_VALUE\n"
    "r          - read MDIO register value : REG\n"
    "           - with no argument - read all regs\n"
    "t          - print hex value as bit sequence\n"
    "-g         - get ethernet mode.\n"
    "-v         - verify mode\n"
    "-s \"str\" - set ethernet mode. str:\n"
    "               RestartLink Speed FullDuplex Autoneg FlowControl AsymFlowControl\n"
    "               RestartLink = { 1 | 0 }\n"
    "               Speed       = { 10 | 100 | 1000 }\n"
    "               FullDuplex  = { 0 | 1 }\n"
    "               Autoneg     = { 0 | 1 }\n"
    "               FlowControl = { 0 | 1 }\n"
    "               AsymFlowControl = { 0 | 1 }\n"
    "                 1 = enable; 0 = disable\n"
    "-l %%loop %%all %%discard    set ethernet looping\n"
    "-d %%frame_size calculate DELAY/Speed table for PKTGEN\n\n";

// Does a linear search and never returns null, so callers can print the result for whatever number
// the user typed.
const char* register_name(int number)
{
    for (const PhyRegister& r : PHY_REGISTERS)
        if (r.number == number)
            return r.name;
    return "unknown register";
}

// Bits 15 to 0 as "X" or ".", in four groups of four.
struct BitPicture {
    // Holds 16 marks, 15 single blanks, 6 more blanks between the groups and the terminator, 38
    // characters in all.
    char text[48];
};

// Only bits 15 to 0 are drawn; higher bits of the value are ignored, so 0x1ABCD gives the picture
// of 0xABCD. The result is returned by value, and a caller may use its text within the same full
// expression, as the printf calls here do.
BitPicture bit_picture(unsigned value)
{
    BitPicture p;
    char* out = p.text;
    for (int bit = 15; bit >= 0; bit--) {
        *out++ = (value >> bit) & 1 ? 'X' : '.';
        // Bit 0 is also a multiple of 4, so without this exit the picture would end in blanks.
        if (bit == 0)
            break;
        *out++ = ' ';
        // After bits 12, 8 and 4 two more blanks widen the gap between groups to three.
        if (bit % 4 == 0) {
            *out++ = ' ';
            *out++ = ' ';
        }
    }
    *out = '\0';
    return p;
}

// Accepts the text only if all of it is one decimal number that fits in 32 bits. Base 10 makes
// strtol stop at the x of "0x1", which leaves a rest and fails. On failure *value keeps what it
// had.
bool parse_decimal(const char* text, int* value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // end == text catches text without digits, including the empty string. The range test matters
    // where long is wider than 32 bits; where it is not, errno reports the overflow.
    if (end == text || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = int(v);
    return true;
}

// The counterpart of parse_decimal for register values: base 16, with or without a leading 0x. It
// allows 32 bits, more than a register holds, and leaves the narrowing to the caller.
bool parse_hex(const char* text, unsigned* value)
{
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 16);
    if (end == text || *end != '\0' || errno != 0 || v > UINT32_MAX)
        return false;
    *value = unsigned(v);
    return true;
}

// Returns the register as 0 to 0xFFFF, or -1 on failure. The int is wider than the register, so -1
// cannot be mistaken for a register that reads 0xFFFF. The line on standard output appears only
// after a successful read.
int fec_read_mdio_reg(int handle, int reg)
{
    uint16_t value = 0;
    if (fec_mii_read(handle, reg, &value) < 0) {
        perror("main_read_mdio_reg(): ioctl(SIOCGMIIREG)");
        return -1;
    }
    printf("read #%2d %s = 0x%.4X, bits [15..0]:  %s\n", reg, register_name(reg), value, bit_picture(value).text);
    return value;
}

// Prints the line before the request is made, so it shows what was attempted even when the write
// then fails with -1.
int fec_write_mdio_reg(int handle, int reg, uint16_t value)
{
    printf("write #%2d %s = 0x%.4X, bits [15..0]:  %s\n", reg, register_name(reg), value,
           bit_picture(value).text);
    if (fec_mii_write(handle, reg, value) < 0) {
        perror("fec_write_mdio_reg(): ioctl(SIOCSMIIREG)");
        return -1;
    }
    return 0;
}

// Prints the register a second time after fec_read_mdio_reg has done so, and makes the exit status
// from its low byte: 0x4305 exits with 5. A failed read carries on with -1, which prints as
// 0xFFFFFFFF with sixteen X and exits with 255; in that case this is the only line on standard
// output.
int main_read_mdio_reg(const char* reg_text)
{
    int reg = 0;
    if (!parse_decimal(reg_text, &reg)) {
        printf("The argument 1 '%s' is not numeric\n", reg_text);
        return EXIT_FAILED;
    }
    int handle = fec_eth_open();
    if (handle < 0) {
        perror("main_read_mdio_reg(): socket()");
        return EXIT_FAILED;
    }
    int value = fec_read_mdio_reg(handle, reg);
    fec_eth_close(handle);
    printf("read #%2d %s = 0x%.4X, bits [15..0]:  %s\n", reg, register_name(reg), unsigned(value),
           bit_picture(unsigned(value)).text);
    return value & 0xFF;
}

// Walks the table and prints two lines per register, one from fec_read_mdio_reg and one here. The
// first failure ends the walk, but the loop is left with break so that the handle is still closed.
int main_read_all_mdio_regs()
{
    puts("Read all MDIO registers. bits are viewed [15..0]:");
    int handle = fec_eth_open();
    if (handle < 0) {
        perror("main_read_mdio_reg(): socket()");
        return EXIT_FAILED;
    }
    int status = 0;
    for (const PhyRegister& r : PHY_REGISTERS) {
        int value = fec_read_mdio_reg(handle, r.number);
        if (value < 0) {
            status = EXIT_FAILED;
            break;
        }
        printf("#%2d %s : 0x%.4X :  %s\n", r.number, r.name, unsigned(value), bit_picture(unsigned(value)).text);
    }
    fec_eth_close(handle);
    return status;
}

// Both operands are checked before the handle is opened, so a typing error never touches the PHY.
int main_write_mdio_reg(const char* reg_text, const char* value_text)
{
    int reg = 0;
    unsigned value = 0;
    if (!parse_decimal(reg_text, &reg)) {
        printf("The argument 1 '%s' is not numeric\n", reg_text);
        return EXIT_FAILED;
    }
    if (!parse_hex(value_text, &value)) {
        printf("The argument 2 '%s' is not numeric\n", value_text);
        return EXIT_FAILED;
    }
    int handle = fec_eth_open();
    if (handle < 0) {
        perror("main_write_mdio_reg(): socket()");
        return EXIT_FAILED;
    }
    // Shows the value as parsed, before it is cut to 16 bits: 1abcd appears here as 0x1ABCD, while
    // 0xABCD is what fec_write_mdio_reg prints and sends.
    printf("write #%2d %s : 0x%.4X\n", reg, register_name(reg), value);
    // The MII request carries 16 bits.
    int status = fec_write_mdio_reg(handle, reg, uint16_t(value));
    fec_eth_close(handle);
    return status;
}

// Works without opening a handle. The hex number is printed whole, the picture covers its low 16
// bits.
int main_print_bits(const char* value_text)
{
    unsigned value = 0;
    if (!parse_hex(value_text, &value)) {
        printf("The argument 2 '%s' is not numeric\n", value_text);
        return EXIT_FAILED;
    }
    printf("0x%.4X, bits [15..0]:  %s\n", value, bit_picture(value).text);
    return 0;
}

// The link mode as decoded from four registers. speed and full_duplex are -1 while the link is
// down; the other int fields are 0 or 1.
struct LinkMode {
    bool up;
    int speed;
    int full_duplex;
    int autoneg;
    int next_page;
    int pause;
    int asym_pause;
};

// Fills *mode from the PHY, or returns -1 and leaves it untouched if one of the four reads fails.
// All four reads are made before the results are tested, so a failure does not shorten the list of
// registers printed.
int get_eth_mode(int handle, LinkMode* mode)
{
    const int status1 = fec_read_mdio_reg(handle, REG_STATUS1);
    const int status2 = fec_read_mdio_reg(handle, REG_STATUS2);
    const int control = fec_read_mdio_reg(handle, REG_CONTROL);
    const int advertise = fec_read_mdio_reg(handle, REG_ADVERTISE);
    if (status1 < 0 || status2 < 0 || control < 0 || advertise < 0)
        return -1;
    // Bit 2 of the first status register decides which register is believed for the rest.
    mode->up = (status1 >> 2) & 1;
    if (mode->up) {
        // With the link up, the second status register gives the mode in use: 0x4300 has bits 14,
        // 9 and 8 set, which is 100 Mb/s, full duplex, autoneg on.
        mode->speed = (status2 >> 14) & 1 ? 100 : 10;
        mode->full_duplex = (status2 >> 9) & 1;
        mode->autoneg = (status2 >> 8) & 1;
    } else {
        // With the link down there is no speed or duplex to report, and autoneg comes from bit 12
        // of the control register instead.
        mode->speed = -1;
        mode->full_duplex = -1;
        mode->autoneg = (control >> 12) & 1;
    }
    // The remaining fields are what the near end advertises, whether or not the link is up: 0x8800
    // means next page and asymmetric pause, without plain pause.
    mode->next_page = (advertise >> 15) & 1;
    mode->pause = (advertise >> 10) & 1;
    mode->asym_pause = (advertise >> 11) & 1;
    return 0;
}

const char* on_off(int on) { return on ? "ON" : "OFF"; }

// A report that was printed gives exit status 1, not 0; 255 means the handle or a register could
// not be had.
int main_get_eth_mode()
{
    int handle = fec_eth_open();
    if (handle < 0) {
        perror("main_get_eth_mode(): socket()");
        return EXIT_FAILED;
    }
    LinkMode mode{};
    int result = get_eth_mode(handle, &mode);
    fec_eth_close(handle);
    // A register that could not be read leaves no link mode to report.
    if (result < 0)
        return EXIT_FAILED;
    if (mode.up)
        printf("Link is up  : %d Mb/s, %s duplex\n", mode.speed, mode.full_duplex ? "Full" : "Half");
    else
        puts("Link is down");
    printf("Near end: Autoneg %s, Next page sending %s, Flow Control %s, Asymetric Flow Control %s\n",
           on_off(mode.autoneg), on_off(mode.next_page), on_off(mode.pause), on_off(mode.asym_pause));
    return 1;
}

// The six numbers of the -s string, in the order in which they are typed.
struct ModeSetting {
    int restart_link;
    int speed;
    int full_duplex;
    int autoneg;
    int flow_control;
    int asym_flow_control;
};

// Makes the requests in a fixed order, mode, pause, then restart, so that a restarted negotiation
// comes after the new settings. A failed request is reported on standard error and the next one is
// still made; nothing is returned, so the exit status does not show it.
void set_eth_mode_et(int handle, const ModeSetting& s)
{
    const char* fn = "set_eth_mode_et";
    if (fec_ethtool_sset(handle, s.speed, s.full_duplex, s.autoneg) < 0)
        fprintf(stderr, "%s(): ETHTOOL_SSET failed\n", fn);
    // asym_flow_control is passed as rx_pause and flow_control as tx_pause, so a string ending in
    // "1 0" asks for rx_pause=0 and tx_pause=1.
    if (fec_ethtool_spauseparam(handle, s.asym_flow_control, s.flow_control) < 0)
        fprintf(stderr, "%s(): ETHTOOL_SPAUSEPARAM failed\n", fn);
    // The comparison comes first, so no restart is requested unless the first number is exactly 1.
    if (s.restart_link == 1 && fec_ethtool_nway_rst(handle) < 0)
        fprintf(stderr, "%s(): ETHTOOL_NWAY_RST failed\n", fn);
}

// Takes the whole option as one argument, such as "-s 1 100 1 1 1 0", because the scan format
// begins with the "-s" itself. Unless all six numbers are found, nothing is requested.
int main_set_eth_mode(const char* mode_text)
{
    ModeSetting s{};
    if (sscanf(mode_text, "-s %d %d %d %d %d %d", &s.restart_link, &s.speed, &s.full_duplex, &s.autoneg,
               &s.flow_control, &s.asym_flow_control) != 6) {
        printf("check argument list: \"%s\"\n", mode_text);
        return EXIT_FAILED;
    }
    int handle = fec_eth_open();
    if (handle < 0) {
        perror("main_set_eth_mode(): socket()");
        return EXIT_FAILED;
    }
    auto on = [](int v) { return v ? "ON" : "off"; };
    printf("Setting the ethernet mode:\n %s %d Mb/s, %s Duplex, Autoneg %s, Flow Controll %s, Asym Flow Controll "
           "%s\n",
           s.restart_link == 1 ? "Restart Link," : "Not restart Link,", s.speed, s.full_duplex ? "Full" : "Half",
           on(s.autoneg), on(s.flow_control), on(s.asym_flow_control));
    // Standard output may be buffered while standard error is not; flushing here keeps this
    // summary ahead of the error lines of set_eth_mode_et when both go to one place.
    fflush(stdout);
    set_eth_mode_et(handle, s);
    fec_eth_close(handle);
    return 1;
}

// Frames per second when every frame costs 20 more bytes (preamble and gap).
double bps_to_pktps(double rate, int size) { return rate / (double(size) * 8 + 160); }

// The idle bits per frame times the nanoseconds per bit on the link: for a
// large frame at a low rate, more than an int holds.
long long bps_to_ipg(double rate, int size, int link)
{
    const double p = bps_to_pktps(rate, size);
    // A rate of 0 sends no frames, so the gap would be a division by zero; one second in
    // nanoseconds stands for it.
    if (p == 0)
        return 1000000000;
    // For 64 byte frames at 1 Mbit/s on a 100 Mbit/s link: 10 ns per bit, 99000000 idle bits per
    // second over 1488.1 frames per second, which gives 665280 ns.
    return (long long)(double(1000000000 / link) * ((double(link) - rate) / p));
}

// A size of -20 makes the cost per frame exactly 0 bits and is refused. The test is done in
// double, so a large size cannot overflow when it is multiplied by 8.
int main_gap_table(const char* size_text)
{
    int size = 0;
    // A frame must cost some bits, or there is no rate to divide by.
    if (!parse_decimal(size_text, &size) || double(size) * 8 + 160 <= 0) {
        printf("The argument 1 '%s' is not a frame size\n", size_text);
        return EXIT_FAILED;
    }
    printf("Show <Speed : IPG: Packet/s> table. for frames of the %d bytes(countings CRC) for 100Mbit link\n", size);
    const int link = 100000000;
    // Ends at 99 because at the full link rate no idle time is left. Both columns are cut to whole
    // numbers, so 1488.1 frames show as 1488.
    for (int r = 0; r < 100; r++) {
        const double rate = double(r) * 1000000;
        printf("%3d Mbit/s  \t  %-10lld \t  %-10d\n", r, bps_to_ipg(rate, size, link), int(bps_to_pktps(rate, size)));
    }
    return 0;
}

int help()
{
    puts("Utility for manipulation of the fec driver");
    printf("Build: %s %s\n", __DATE__, __TIME__);
    printf(HELP_TEXT);
    return 0;
}

// The letter follows the argument's first character and any blanks, '-',
// '/' and '\'.
const char* option_letter(const char* arg)
{
    // An empty argument has no first character to skip; stepping over its terminator would read
    // past the string.
    if (arg[0] == '\0')
        return arg;
    const char* p = arg + 1;
    while (*p == ' ' || *p == '-' || *p == '/' || *p == '\\')
        p++;
    return p;
}

int argument_count_error()
{
    puts("error argument count");
    return EXIT_FAILED;
}

} // namespace

// Looks only at one letter, so whatever follows it in the same argument is ignored except by -s. A
// letter without a case here is reported but exits with 0.
int main(int argc, char** argv)
{
    SET_DEBUG_LEVEL(QV_ERR);
    if (argc < 2) {
        puts("missing mandatory parameter( see \"-?\" )");
        return EXIT_FAILED;
    }
    const char* letter = option_letter(argv[1]);
    // The operands after the option; the cases compare this count before they touch argv[2] or
    // argv[3].
    const int values = argc - 2;
    switch (*letter) {
    case '?':
    case 'h':
        return help();
    case 'r':
        // Anything beyond the first operand is ignored here, unlike in the cases that demand an
        // exact count.
        return values == 0 ? main_read_all_mdio_regs() : main_read_mdio_reg(argv[2]);
    case 'w':
        return values == 2 ? main_write_mdio_reg(argv[2], argv[3]) : argument_count_error();
    case 't':
        return values == 1 ? main_print_bits(argv[2]) : argument_count_error();
    case 'g':
        return main_get_eth_mode();
    case 's':
        // Passes the option argument itself, since the numbers are part of it; if the shell split
        // them, argv[1] is just "-s" and the scan fails.
        return main_set_eth_mode(argv[1]);
    case 'd':
        return values == 1 ? main_gap_table(argv[2]) : argument_count_error();
    default:
        printf("bad argument %s\n", letter);
        return 0;
    }
}
