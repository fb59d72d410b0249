// linkknob: sets and inspects the board's Ethernet PHY through /dev/ephy.
//   linkknob rd ADDR | wr ADDR VALUE | status | reset | en | dis | vct |
//            cfg AUTONEG SPEED DUPLEX FLOWCTRL LOOPBACK
// The command is the first of the words rd, wr, status, reset, en, dis, vct,
// cfg that the first argument contains, in that order ("enable" is en,
// "disable" dis). Addresses and values are hex. line_mode_ctrl runs
// "linkknob cfg ..." while it activates a line mode; the rest is for service
// staff. Exit status 0; 1 with the usage text when the command or one of its
// values is missing; as the board tools do, the failed action's -1 (255)
// when a register access fails or /dev/ephy cannot be opened.
#include "board_path.h"
#include "ephy_ioctl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int ACTION_FAILED = 255; // the action's -1 as an exit status

const char* const PREFIX = "[linkknob]: ";
const char* const UNDERLINE = "[linkknob]: ______________________________";

const char* const GREEN_UP = "\x1b[0;32mUP\x1b[0m";
const char* const RED_DOWN = "\x1b[0;31mDOWN\x1b[0m";

enum Command { RD, WR, STATUS, RESET, EN, DIS, VCT, CFG, NOF_COMMANDS };

// In the order the words are tried.
const char* const command_words[NOF_COMMANDS] = {"rd", "wr", "status", "reset", "en", "dis", "vct", "cfg"};
// Values each command needs after the command word.
const int command_values[NOF_COMMANDS] = {1, 2, 0, 0, 0, 0, 0, 5};

void Usage(const char* program)
{
    const char* const star_line = "*****************************************************************";
    puts(star_line);
    puts("Usage: ");
    puts("\trd|wr: read, or write phy registers");
    printf("\t%s <rd|wr> <address> [value]\n\n", program);
    puts("\tReset phy:");
    printf("\t%s <reset>\n\n", program);
    puts("\tConfig Port on/off 10/100 half/full on/off on/off");
    printf("\t%s <cfg> <autoneg> <speed> <duplex> <flowctrl> <loopback>\n\n", program);
    puts("\tReport phy status:");
    printf("\t%s <status>\n\n", program);
    puts("\tEnable phy:");
    printf("\t%s <en> \n\n", program);
    puts("\tDisable phy:");
    printf("\t%s <dis>\n\n", program);
    puts("\tStart virtual cable test:");
    printf("\t%s <vct>\n\n", program);
    puts(star_line);
}

int command_of(const char* word)
{
    for (int command = 0; command < NOF_COMMANDS; ++command)
        if (strstr(word, command_words[command]) != nullptr)
            return command;
    return NOF_COMMANDS;
}

// One register access; false after its error line.
bool RWSWReg(int fd, uint32_t write, uint32_t offset, uint32_t* value)
{
    phy_reg_access access{offset, *value, write};
    if (ioctl(fd, PHY_IOC_REG_ACCESS, &access) < 0) {
        printf(write ? "[linkknob]: IOCTL write ERROR! %d\n" : "[linkknob]: IOCTL read ERROR! %d\n", errno);
        return false;
    }
    if (!write)
        *value = access.value;
    return true;
}

uint32_t hex_value(const char* text) { return uint32_t(strtoul(text, nullptr, 16)); }

void print_status(uint32_t bits)
{
    auto pick = [bits](uint32_t bit, const char* set, const char* clear) { return bits & bit ? set : clear; };
    puts(UNDERLINE);
    printf("[linkknob]: Link           :  %s       \n"
           "[linkknob]: Speed          :  %s       \n"
           "[linkknob]: Duplexmode     :  %s       \n"
           "[linkknob]: FlowControl    :  %s       \n"
           "[linkknob]: AUTOMDI        :  %s       \n"
           "[linkknob]: Polarity       :  %s       \n"
           "[linkknob]: Jabber         :  %s       \n",
           pick(PHY_STATUS_LINK, GREEN_UP, RED_DOWN),
           pick(PHY_STATUS_100, "\x1b[0;32m100 Mbit/s\x1b[0m", "\x1b[0;31m10 Mbit/s\x1b[0m"),
           pick(PHY_STATUS_FULL_DUPLEX, "\x1b[0;32mFULLDUPLEX\x1b[0m", "\x1b[0;31mHALFDUPLEX\x1b[0m"),
           pick(PHY_STATUS_FLOW_CONTROL, "\x1b[0;32mON\x1b[0m", "\x1b[0;31mOFF\x1b[0m"),
           pick(PHY_STATUS_MDIX, "\x1b[0;32mMDIX\x1b[0m", "\x1b[0;32mMDI\x1b[0m"),
           pick(PHY_STATUS_REVERSED, "\x1b[0;32mReversed\x1b[0m", "\x1b[0;32mNORMAL\x1b[0m"),
           pick(PHY_STATUS_JABBER, "\x1b[0;32mJabber\x1b[0m", "\x1b[0;32mNo Jabber\x1b[0m"));
    puts(UNDERLINE);
}

const char* cable_status_text(uint32_t status, const char* failed)
{
    switch (status) {
    case 0:
        return "\x1b[0;32m normal \x1b[0m";
    case 1:
        return "\x1b[0;31m short \x1b[0m";
    case 2:
        return "\x1b[0;31m open \x1b[0m";
    }
    return failed;
}

void print_cable_test(const phy_cable_test& test)
{
    printf("[linkknob]: Virtual Cable Test ready   \t       RX        TX\n"
           "[linkknob]: Test-Status               :\t  %6s   %6s\n"
           "[linkknob]: Aplitude of Reflection (%%):\t     %s%3d      %s%3d\n"
           "[linkknob]: Distance of Reflection (m):\t   %6d    %6d\n",
           cable_status_text(test.rx_status, "fail"), cable_status_text(test.tx_status, "\x1b[0;31m fail \x1b[0m"),
           test.rx_status == 1 ? "-" : "+", int(test.rx_amplitude), test.tx_status == 1 ? "-" : "+",
           int(test.tx_amplitude), int(test.rx_distance >> 10), int(test.tx_distance >> 10));
}

void configure(int fd, char* const* words)
{
    bool autoneg = strstr(words[0], "on") != nullptr;
    bool fast = strstr(words[1], "100") != nullptr;
    bool full = strstr(words[2], "full") != nullptr;
    bool flow = strstr(words[3], "on") != nullptr;
    bool loopback = strstr(words[4], "on") != nullptr;
    uint32_t bits = (autoneg ? PHY_CONFIG_AUTONEG : 0) | (fast ? PHY_CONFIG_100 : 0) |
                    (full ? PHY_CONFIG_FULL_DUPLEX : 0) | (flow ? PHY_CONFIG_FLOW_CONTROL : 0) |
                    (loopback ? PHY_CONFIG_LOOPBACK : 0);
    ioctl(fd, PHY_IOC_CONFIG, &bits);
    puts(UNDERLINE);
    puts(autoneg ? "[linkknob]: Autonegotation : on" : "[linkknob]: Autonegotation : off");
    puts(fast ? "[linkknob]: Speed          : 100 Mbit/s" : "[linkknob]: Speed          : 10 Mbit/s");
    puts(full ? "[linkknob]: Duplexmode     : full duplex" : "[linkknob]: Duplexmode     : half duplex");
    puts(flow ? "[linkknob]: Flowcontrol    : on" : "[linkknob]: Flowcontrol    : off");
    puts(loopback ? "[linkknob]: Loopback       : on" : "[linkknob]: Loopback       : off");
    puts(UNDERLINE);
}

// The command's work; the exit status.
int run(int fd, int command, char* const* values)
{
    uint32_t word = 0;
    switch (command) {
    case RD: {
        uint32_t offset = hex_value(values[0]);
        if (!RWSWReg(fd, 0, offset, &word))
            return ACTION_FAILED;
        printf("%s(READ) addr: %.4x, value: %.4x\n", PREFIX, offset, word);
        return 0;
    }
    case WR: {
        uint32_t offset = hex_value(values[0]);
        word = hex_value(values[1]);
        printf("%s(WRITE) addr: %.4x, value: %.4x\n", PREFIX, offset, word);
        return RWSWReg(fd, 1, offset, &word) ? 0 : ACTION_FAILED;
    }
    case STATUS:
        ioctl(fd, PHY_IOC_STATUS, &word);
        print_status(word);
        return 0;
    case RESET:
        // The request takes no value; its block of zero is passed all the same.
        ioctl(fd, PHY_IOC_RESET, &word);
        return 0;
    case EN:
        ioctl(fd, PHY_IOC_ENABLE, &word);
        puts("[linkknob]: enabled ");
        return 0;
    case DIS:
        ioctl(fd, PHY_IOC_DISABLE, &word);
        printf("[linkknob]: disabled");
        return 0;
    case VCT: {
        phy_cable_test test{};
        ioctl(fd, PHY_IOC_CABLE_TEST, &test);
        print_cable_test(test);
        return 0;
    }
    case CFG:
        configure(fd, values);
        return 0;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        Usage(argv[0]);
        return 1;
    }
    int command = command_of(argv[1]);
    if (command < NOF_COMMANDS && argc - 2 < command_values[command]) {
        Usage(argv[0]);
        return 1;
    }
    int fd = open(board_path("/dev/ephy").c_str(), O_RDWR);
    if (fd < 0) {
        printf("Cannot open /dev/ephy!");
        return ACTION_FAILED;
    }
    int status = 0;
    if (command == NOF_COMMANDS)
        printf("%sunknown option: %s\n", PREFIX, argv[1]);
    else
        status = run(fd, command, argv + 2);
    close(fd);
    return status;
}
