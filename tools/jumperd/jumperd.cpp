// jumperd: switches the board's line relays and the power of the VINAX and
// USB devices through port pins of the outside port driver /dev/danube_port.
// The relays sit behind an 8-bit shift register on port 0 (latch P0.4, data
// P0.5, clock P0.6) and are switched by short pulses of relay patterns; 0xFF
// drives no relay. modemd runs it with -a, -b and -d; the other letters serve
// service staff. The result of the action is the exit status (255 when the
// driver cannot be opened).
#include "board_path.h"
#include "danube_port.h"
#include "qvdbg.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifdef __mips__
// Turns a letter on the command line into a sequence of pin changes. main looks the letter up in
// the actions table and main_jumperd opens the driver, runs the sequence and closes it again. Line
// actions first go through port_off, which configures the shift register pins that the later relay
// pulses rely on. All pin changes end in pin_ioctl; a request that fails is reported with perror
// and the sequence goes on, so status 0 does not tell that each pin was set.
static_assert(PIN_IOC_OPEN_DRAIN == 0x8010BF00 && PIN_IOC_DIRECTION == 0x8010BF04 && PIN_IOC_OUTPUT == 0x8010BF05,
              "the port driver's request numbers of the board");
#endif

namespace {

enum : uint32_t {
    PORT0 = 0,
    PORT1 = 1,
};

// Pins of port 0.
enum : uint32_t {
    PIN_REL_LATCH = 4,
    PIN_REL_DATA = 5,
    PIN_REL_CLOCK = 6,
    PIN_VINAX_7 = 7,
    PIN_VINAX_8 = 8,
    PIN_VINAX_9 = 9,
    PIN_VINAX_11 = 11,
    PIN_USB_POWER = 14, // 0 on, 1 off
};

// Pins of port 1.
enum : uint32_t {
    PIN_ANNEX_SELECT = 4, // 1 annex A, 0 annex B
    PIN_LINE_SWITCH = 13,
};

// Since all ones drives no relay, the clear bits make the difference: REL_OFF clears bit 7,
// REL_ANNEX_A bits 0 and 2, REL_ANNEX_B bits 1 and 3, REL_ADSL bits 5 and 6, REL_VDSL bits 4 and
// 6.
constexpr uint8_t REL_IDLE = 0xFF;
constexpr uint8_t REL_OFF = 0x7F;
constexpr uint8_t REL_ANNEX_A = 0xFA;
constexpr uint8_t REL_ANNEX_B = 0xF5;
constexpr uint8_t REL_ADSL = 0x9F;
constexpr uint8_t REL_VDSL = 0xAF;
// 10 ms, the time a pattern stays on the relays.
constexpr long REL_PULSE_US = 10000;
constexpr int EXIT_FAILED = 255;

// Splits the time because the nanosecond field must stay below one second: 1500 us becomes 0 s and
// 1500000 ns. When a signal interrupts the sleep, nanosleep stores the time left, so the loop
// sleeps only the rest and the wait is not cut short.
void wait_us(long us)
{
    timespec left{us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Fills the request block in the order of its fields and returns ioctl's result, with errno left
// for the caller's perror.
int pin_ioctl(int fd, unsigned long request, uint32_t port, uint32_t pin, uint32_t value)
{
    pin_request req{port, pin, value, PIN_REQUEST_SIZE};
    return ioctl(fd, request, &req);
}

// Writes the level before the direction, so that a pin turned into an output does not first drive
// an older level, and writes it again once direction and open drain are set. Each step is tried
// even if the one before failed.
void portpin_config(int fd, uint32_t port, uint32_t pin, uint32_t direction, uint32_t open_drain, uint32_t value)
{
    TRACE(QV_PROGRESS, "Config P%.2d.%.2d as %s %s : %d\n", int(port), int(pin), direction ? "OUT" : " IN",
          open_drain ? " OD" : "NOD", int(value & 1));
    if (pin_ioctl(fd, PIN_IOC_OUTPUT, port, pin, value) < 0)
        perror("DANUBE_PORT1IOCDIR");
    if (pin_ioctl(fd, PIN_IOC_DIRECTION, port, pin, direction) < 0)
        perror("DANUBE_PORT1IOCDIR");
    if (pin_ioctl(fd, PIN_IOC_OPEN_DRAIN, port, pin, open_drain) < 0)
        perror("DANUBE_PORT1IOCDIR");
    if (pin_ioctl(fd, PIN_IOC_OUTPUT, port, pin, value) < 0)
        perror("DANUBE_PORT1IOCDIR");
}

// Sets the level only; the direction and the open drain setting of the pin stay as they are.
void portpin_set(int fd, uint32_t port, uint32_t pin, uint32_t value)
{
    TRACE(QV_PROGRESS, "Set P%.2d.%.2d : %d\n", int(port), int(pin), int(value));
    if (pin_ioctl(fd, PIN_IOC_OUTPUT, port, pin, value) < 0)
        perror("DANUBE_PORT_IOCDIR");
}

// Shifts the pattern in, least significant bit first, and latches it.
void set_rel_reg(int fd, uint8_t pattern)
{
    // The latch stays low while the bits move through, and is raised only when all eight are in
    // place.
    portpin_set(fd, PORT0, PIN_REL_LATCH, 0);
    for (int bit = 0; bit < 8; ++bit) {
        portpin_set(fd, PORT0, PIN_REL_CLOCK, 0);
        // The data pin changes while the clock is low and holds its level over the rising edge.
        // For 0xFA the pin carries 0, 1, 0, 1, 1, 1, 1, 1.
        portpin_set(fd, PORT0, PIN_REL_DATA, (pattern >> bit) & 1);
        portpin_set(fd, PORT0, PIN_REL_CLOCK, 1);
    }
    portpin_set(fd, PORT0, PIN_REL_CLOCK, 0);
    portpin_set(fd, PORT0, PIN_REL_LATCH, 1);
    portpin_set(fd, PORT0, PIN_REL_LATCH, 0);
}

// Shows the pattern for REL_PULSE_US and then goes back to idle, so the relays are not left
// driven. Callers can therefore chain pulses without clearing the register themselves.
void rel_pulse(int fd, uint8_t pattern)
{
    set_rel_reg(fd, pattern);
    wait_us(REL_PULSE_US);
    set_rel_reg(fd, REL_IDLE);
}

// Brings the line into a known state before it is switched to anything else. The pins are
// configured first, as set_rel_reg needs them as outputs; the register is then loaded with the
// idle pattern, and only after that is the off pulse given.
void port_off(int fd)
{
    portpin_config(fd, PORT1, PIN_ANNEX_SELECT, 1, 1, 1);
    portpin_config(fd, PORT1, PIN_LINE_SWITCH, 1, 1, 1);
    portpin_config(fd, PORT0, PIN_REL_LATCH, 1, 1, 0);
    portpin_config(fd, PORT0, PIN_REL_DATA, 1, 1, 0);
    portpin_config(fd, PORT0, PIN_REL_CLOCK, 1, 1, 0);
    set_rel_reg(fd, REL_IDLE);
    portpin_set(fd, PORT1, PIN_LINE_SWITCH, 0);
    puts("switch DSL Port OFF");
    rel_pulse(fd, REL_OFF);
}

// Pin 11 goes low before the other three go high, and stays low until vinax_power_up.
void vinax_power_down(int fd)
{
    portpin_set(fd, PORT0, PIN_VINAX_11, 0);
    portpin_set(fd, PORT0, PIN_VINAX_7, 1);
    portpin_set(fd, PORT0, PIN_VINAX_8, 1);
    portpin_set(fd, PORT0, PIN_VINAX_9, 1);
}

// Lowers pins 9, 8 and 7 one by one, the reverse of the order in vinax_power_down, with at least
// 50 us after each. Pin 11 is high meanwhile, then goes low for at least 1500 us and ends high.
void vinax_power_up(int fd)
{
    portpin_set(fd, PORT0, PIN_VINAX_11, 1);
    portpin_set(fd, PORT0, PIN_VINAX_9, 0);
    wait_us(50);
    portpin_set(fd, PORT0, PIN_VINAX_8, 0);
    wait_us(50);
    portpin_set(fd, PORT0, PIN_VINAX_7, 0);
    wait_us(50);
    portpin_set(fd, PORT0, PIN_VINAX_11, 0);
    wait_us(1500);
    portpin_set(fd, PORT0, PIN_VINAX_11, 1);
}

// Tells which actions begin with port_off. strchr would also find the terminating zero, but the
// actions come from the table, which holds none.
bool line_action(char action) { return strchr("ab12d", action) != nullptr; }

// Returns 255 if the driver cannot be opened and 0 otherwise. The descriptor is open only for this
// one action and is closed on the common way out, so a case has to leave with break, not return.
int main_jumperd(char action)
{
    int fd = open(board_path("/dev/danube_port").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("Can't open DANUBE port driver");
        return EXIT_FAILED;
    }
    if (line_action(action))
        port_off(fd);
    switch (action) {
    case 'a':
        puts("switch DSL Port to ADSL Annex A");
        // The annex pin is set before the relays move; the annex pulse comes next and the ADSL
        // pulse last. Annex B follows the same order.
        portpin_set(fd, PORT1, PIN_ANNEX_SELECT, 1);
        rel_pulse(fd, REL_ANNEX_A);
        rel_pulse(fd, REL_ADSL);
        break;
    case 'b':
        puts("switch DSL Port to ADSL Annex B");
        portpin_set(fd, PORT1, PIN_ANNEX_SELECT, 0);
        rel_pulse(fd, REL_ANNEX_B);
        rel_pulse(fd, REL_ADSL);
        break;
    case '1':
        puts("switch DSL Port to VDSL");
        rel_pulse(fd, REL_VDSL);
        break;
    case '2':
        printf("Bad Parameter in %s()\n", "main_jumperd");
        break;
    case 'v':
        vinax_power_down(fd);
        break;
    case 'u':
        vinax_power_up(fd);
        break;
    case 's':
        portpin_set(fd, PORT0, PIN_USB_POWER, 0);
        break;
    case 't':
        portpin_set(fd, PORT0, PIN_USB_POWER, 1);
        break;
    // 'd' ends up here, since port_off has already done all its work.
    default:
        break;
    }
    close(fd);
    return 0;
}

// Maps a typed letter to the action that main_jumperd knows and to the text printed before it
// runs.
struct tJumperdAction {
    char letter;
    char action;
    const char* announcement;
};

// Upper and lower case letters have a row each and share one action, so main_jumperd only has to
// handle one form. A new letter needs a row here and, unless port_off is all it does, a case in
// main_jumperd.
const tJumperdAction actions[] = {
    {'a', 'a', "Setup ADSL ANNEX A"},   {'A', 'a', "Setup ADSL ANNEX A"},  {'b', 'b', "Setup ADSL ANNEX B"},
    {'B', 'b', "Setup ADSL ANNEX B"},   {'1', '1', "Setup VDSL FILTER 1"}, {'2', '2', "Setup VDSL FILTER 2"},
    {'d', 'd', "Deactivate Interface"}, {'D', 'd', "Deactivate Interface"}, {'s', 's', "Power Up USB"},
    {'S', 's', "Power Up USB"},         {'t', 't', "Power Down USB"},      {'T', 't', "Power Down USB"},
    {'u', 'u', "Power Up VINAX"},       {'U', 'u', "Power Up VINAX"},      {'v', 'v', "POower Down VINAX"},
    {'V', 'v', "POower Down VINAX"},
};

void help()
{
    puts("Utility for switching jumperd of merdal based projects");
    printf("Build: %s %s\n", __DATE__, __TIME__);
    printf("?\t- help screen\na\t- Setup ADSL Annex A\nb\t- Setup ADSL Annex B\n1\t- Setup VDSL Filter 1\n2\t- "
           "Setup VDSL Filter 2\nv\t- Power Down VINAX\nu\t- Power Up VINAX\ns\t- Power Up USB\nt\t- Power Down "
           "USB\nm  AA:BB:CC:DD:EE:FF - Setup MAC address\no %%d  - switch routing change(g-generic, b-bridge\nr\t- "
           "register value. write register\nl  loop loop_all discard - set eth loop/null\n\n");
}

// The letter of the first argument: its first character is skipped whatever
// it is, then blanks, '-', '/' and '\'.
const char* letter_of(const char* arg)
{
    if (*arg == '\0')
        return arg;
    ++arg;
    // The test for the terminator is needed because strchr also finds the zero that ends its own
    // string; without it the loop would run past the end of the argument.
    while (*arg != '\0' && strchr(" -/\\", *arg) != nullptr)
        ++arg;
    return arg;
}

} // namespace

// Help is answered without opening the driver. A letter that is not in the table is reported and
// exits with 0, so a caller cannot tell it from success by the status.
int main(int argc, char** argv)
{
    SET_DEBUG_LEVEL(QV_ERR);
    if (argc < 2) {
        puts("missing mandatory parameter( see \"-?\" )");
        return EXIT_FAILED;
    }
    const char* letter = letter_of(argv[1]);
    if (*letter == '?' || *letter == 'h') {
        help();
        return 0;
    }
    for (const tJumperdAction& a : actions) {
        // A bare letter such as "a" is skipped as the first character and leaves an empty string,
        // which matches no row.
        if (*letter == a.letter && *letter != '\0') {
            // Printed before the driver is opened, so it appears even if the action then fails
            // with 255.
            puts(a.announcement);
            return main_jumperd(a.action);
        }
    }
    printf("bad argument %s\n", letter);
    return 0;
}
