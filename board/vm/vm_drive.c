/* The checks inside the virtual machine, once danube_sim, busrelay and
 * cellgate are loaded (board/vm/init): frames both ways between /dev/spi0
 * and the controller's end of the wire, cells through /dev/oam_atm0 to the
 * simulated ATM driver's far end and back, and what /proc shows of it.
 * Prints one line a check and ends with status 0 when all passed. */
#include "cellgate_ioctl.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* Upper bound in milliseconds on each poll in read_within, so that a reply that never comes turns
   into a failed check instead of a hang. */
#define WAIT_MS 5000
/* Room for one payload. The largest sent is 2000 bytes, so a read that returns too much still fits
   and shows up as a wrong length; buffers for whole frames add 8, enough for the 6 bytes of
   framing. */
#define FRAME_MAX 2080
/* The majors are strings because they are compared with the text of the /proc files, which must
   hold the digits without a newline. */
#define SPI_MAJOR "240"
#define OAM_MAJOR "241"

static int failures;

/* A failed check is only counted, so the run goes on; callers that can't continue without the
   result test it again themselves. */
static void check(int ok, const char *fmt, ...)
{
	va_list ap;

	printf("vm-test: %s ", ok ? "ok  " : "FAIL");
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
	/* Stdout is buffered when it isn't a terminal; flushing here gets each result out even if a
	   later step hangs. */
	fflush(stdout);
	if (!ok)
		failures++;
}

static int read_text(const char *path, char *text, size_t room)
{
	int fd = open(path, O_RDONLY);
	ssize_t n;

	/* Callers print or search the text even after a failure, so it has to be a valid string before
	   the open can fail. */
	text[0] = '\0';
	if (fd < 0)
		return -1;
	/* One read only, with a byte kept for the terminator: a file longer than room - 1 is cut off. */
	n = read(fd, text, room - 1);
	close(fd);
	if (n < 0)
		return -1;
	text[n] = '\0';
	return 0;
}

/* One read within the wait; -1 with errno ETIMEDOUT when nothing came. */
static ssize_t read_within(int fd, void *buf, size_t count)
{
	struct pollfd p = { .fd = fd, .events = POLLIN };
	int ready = poll(&p, 1, WAIT_MS);

	if (ready <= 0) {
		/* Only a timeout needs an errno of its own; when poll itself fails, its errno is kept. An
		   interrupted poll isn't retried. */
		errno = ready == 0 ? ETIMEDOUT : errno;
		return -1;
	}
	return read(fd, buf, count);
}

/* Two's complement of the byte sum, so payload and checksum add up to 0 modulo 256. The 5-byte
   pattern with seed 0 is 0, 7, 14, 21, 28: the sum is 70 and the checksum 186. */
static uint8_t checksum(const uint8_t *bytes, size_t n)
{
	uint8_t sum = 0;

	while (n--)
		sum = (uint8_t)(sum + *bytes++);
	return (uint8_t)(0 - sum);
}

/* Since 7 is odd, values repeat only after 256 bytes, which exposes lost or shifted bytes. The
   same n and seed give the same bytes, so a reader can rebuild what was sent. */
static void pattern(uint8_t *bytes, size_t n, unsigned seed)
{
	for (size_t i = 0; i < n; i++)
		bytes[i] = (uint8_t)(seed + i * 7);
}

/* ---- busrelay --------------------------------------------------------------- */

/* The controller's framing: AA, L high, L low, control count 2, payload,
 * sequence number, checksum; L counts from the control count on. */
static size_t controller_frame(uint8_t *frame, const uint8_t *payload, size_t n, uint8_t seq)
{
	/* Control count, payload, sequence number and checksum make n + 3; AA and the two length bytes
	   bring the frame to n + 6. For n = 5, L is 8 and the frame 11 bytes. */
	size_t len = n + 3;

	frame[0] = 0xAA;
	frame[1] = (uint8_t)(len >> 8);
	frame[2] = (uint8_t)len;
	frame[3] = 2;
	memcpy(frame + 4, payload, n);
	frame[4 + n] = seq;
	frame[5 + n] = checksum(payload, n);
	return n + 6;
}

static void controller_sends(int master, size_t n, uint8_t seq, int bad_checksum)
{
	uint8_t payload[FRAME_MAX], frame[FRAME_MAX + 8];
	size_t len;

	pattern(payload, n, seq);
	len = controller_frame(frame, payload, n, seq);
	/* The last byte is the checksum. XOR with a nonzero value is certain to change it, and the
	   payload stays intact for linux_reads to compare. */
	if (bad_checksum)
		frame[len - 1] ^= 0x5A;
	check(write(master, frame, len) == (ssize_t)len, "controller sends a frame of %zu bytes", n);
}

/* Rebuilds the expected payload from n and seq, so both must equal those given to controller_sends
   for this frame. */
static void linux_reads(int spi, size_t n, uint8_t seq, const char *how)
{
	uint8_t payload[FRAME_MAX], got[FRAME_MAX];
	ssize_t r;

	pattern(payload, n, seq);
	r = read_within(spi, got, sizeof(got));
	check(r == (ssize_t)n && memcmp(got, payload, n) == 0, "/dev/spi0 reads its %zu bytes%s (%zd)", n, how, r);
}

static void controller_to_linux(int spi, int master, size_t n, uint8_t seq, int bad_checksum)
{
	controller_sends(master, n, seq, bad_checksum);
	linux_reads(spi, n, seq, bad_checksum ? ", checksum error and all" : "");
}

/* Here seq is an expectation, not an input: the number in the frame comes from the driver's side,
   so calls must count up from 0 in the order of the writes. */
static void linux_to_controller(int spi, int master, size_t n, uint8_t seq)
{
	uint8_t payload[FRAME_MAX], got[FRAME_MAX + 8];
	size_t len = n + 3;
	ssize_t r;

	/* The offset keeps this payload different from the one the controller sent under the same
	   sequence number. */
	pattern(payload, n, 0x40 + seq);
	check(write(spi, payload, n) == (ssize_t)n, "/dev/spi0 writes %zu bytes", n);
	r = read_within(master, got, sizeof(got));
	/* This direction carries L low byte first, the reverse of controller_frame: for n = 2000, L is
	   2003 and the bytes are D3, 07. The length is tested first, so unfilled parts of got aren't
	   examined. */
	check(r == (ssize_t)(n + 6) && got[0] == 0xAA && got[1] == (uint8_t)len && got[2] == (uint8_t)(len >> 8) &&
		      got[3] == 2 && memcmp(got + 4, payload, n) == 0 && got[4 + n] == seq &&
		      got[5 + n] == checksum(payload, n),
	      "controller reads the frame: AA, L low and high, 2, payload, sequence %u, checksum (%zd)", seq, r);
}

static void busrelay_checks(void)
{
	static const size_t sizes[] = { 5, 100, 2000 };
	char text[1024];
	int spi, master;
	size_t i;

	check(read_text("/proc/driver/spi", text, sizeof(text)) == 0 && strcmp(text, SPI_MAJOR) == 0,
	      "/proc/driver/spi holds the major %s ('%s')", SPI_MAJOR, text);
	check(read_text("/sys/module/busrelay/parameters/param_spi_debug", text, sizeof(text)) == 0 &&
		      strcmp(text, "3\n") == 0,
	      "busrelay's debug mask is 3");
	master = open("/dev/danube_ssc_master", O_RDWR);
	check(master >= 0, "the controller's end opens");
	if (master < 0)
		return;
	/* The controller speaks first, as it does when the system starts: its
	 * frame is clocked in as soon as the open enables the SSC, and the
	 * slave's transmit FIFO is filled before that first burst. */
	controller_sends(master, sizes[0], 0, 0);
	spi = open("/dev/spi0", O_RDWR);
	check(spi >= 0, "/dev/spi0 opens");
	if (spi < 0) {
		close(master);
		return;
	}
	linux_reads(spi, sizes[0], 0, ", sent before the open");
	/* Frames above the FIFO's depth of 8 go through in bursts. */
	for (i = 1; i < sizeof(sizes) / sizeof(sizes[0]); i++)
		controller_to_linux(spi, master, sizes[i], (uint8_t)i, 0);
	/* Sequence 3 follows 0 to 2 above. This is the one damaged frame, and the error count of 1
	   below depends on that. */
	controller_to_linux(spi, master, 12, 3, 1);
	for (i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++)
		linux_to_controller(spi, master, sizes[i], (uint8_t)i);
	check(read_text("/proc/driver/spi0", text, sizeof(text)) == 0 && strstr(text, "CHS errors : 1\n") &&
		      strstr(text, "Rx:"),
	      "/proc/driver/spi0 counts the checksum error");
	check(strstr(text, "(RUN 0, ROV 0, TOV 0, TUN 0, ABR 0, ME 0)\n") != NULL,
	      "/proc/driver/spi0 counts no hardware error: the FIFOs never ran dry or over");
	printf("%s", text);
	close(master);
	close(spi);
}

/* ---- cellgate ----------------------------------------------------------------- */

static uint32_t be32(const uint8_t *p)
{
	/* The casts matter: an uncast byte is promoted to signed int, and shifting 0x80 or more left
	   by 24 would overflow it. */
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* A record of a loopback request on VPI 1, VCI 32, end to end (PTI 5). */
static void loopback_record(uint8_t *record)
{
	uint8_t *cell = record + OAM_HEADER_BYTES;

	memset(record, 0, OAM_RECORD_LEN);
	record[2] = OAM_REC_TX_CELL >> 8;
	record[3] = OAM_REC_TX_CELL & 0xFF;
	record[5] = OAM_CELL_LEN;
	/* The header packs VPI, VCI and PTI across byte borders: 10 holds the VPI's low nibble 1 and
	   the VCI's top nibble 0, 02 the VCI's middle, and 0A the VCI's low nibble 0, then PTI 101 and
	   CLP 0. That gives VCI 0x0020, or 32. */
	cell[0] = 0x00;
	cell[1] = 0x10;
	cell[2] = 0x02;
	cell[3] = 0x0A;
	cell[4] = 0x18;
	/* The loopback indication: 1 marks a request, and the checks expect 0 in the answer. */
	cell[5] = 0x01;
	memset(cell + 6, 0x6A, 40);
}

/* While nobody reads /dev/oam_atm0, cellgate answers the far end's
 * loopback request itself. */
static void loopback_responder_checks(const uint8_t *request)
{
	uint8_t reply[OAM_CELL_LEN];
	char text[1024];
	int line = open("/dev/danube_atm_line", O_RDWR);
	ssize_t r;

	check(line >= 0, "the ATM line behind the driver opens");
	if (line < 0)
		return;
	check(write(line, request, OAM_CELL_LEN) == OAM_CELL_LEN, "the far end sends a loopback request");
	r = read_within(line, reply, sizeof(reply));
	check(r == OAM_CELL_LEN && memcmp(reply, request, 5) == 0 && reply[5] == 0 &&
		      memcmp(reply + 6, request + 6, 40) == 0,
	      "cellgate answers it on the line: the same cell, indication 0 (%zd)", r);
	close(line);
	check(read_text("/proc/driver/atm_oam0", text, sizeof(text)) == 0 && strstr(text, "PING Looped: 1\n") &&
		      strstr(text, "BAD-CRC-10: 0,"),
	      "/proc/driver/atm_oam0 counts the answered request");
}

static void cellgate_checks(void)
{
	uint8_t sent[OAM_RECORD_LEN], got[2][OAM_RECORD_LEN], stati[ATM_STATI_BLOCK_LEN];
	char text[1024];
	int fd, one, conf = -1, reply = -1;

	check(read_text("/proc/driver/oam_atm", text, sizeof(text)) == 0 && strcmp(text, OAM_MAJOR) == 0,
	      "/proc/driver/oam_atm holds the major %s ('%s')", OAM_MAJOR, text);
	/* Nonblocking, so that the read returns at once with EAGAIN instead of waiting for a cell. */
	one = open("/dev/oam_atm1", O_RDWR | O_NONBLOCK);
	check(one >= 0 && read(one, got[0], OAM_RECORD_LEN) < 0 && errno == EAGAIN,
	      "/dev/oam_atm1 opens and has nothing to read");
	if (one >= 0)
		close(one);
	fd = open("/dev/oam_atm0", O_RDWR);
	check(fd >= 0, "/dev/oam_atm0 opens");
	if (fd < 0)
		return;
	loopback_record(sent);
	check(write(fd, sent, OAM_RECORD_LEN) == OAM_RECORD_LEN, "a loopback request is written");
	/* The confirmation and the reply may come in either order, so they are sorted by record type.
	   An index left at -1 makes its check below fail before got is touched. */
	for (int i = 0; i < 2; i++) {
		ssize_t r = read_within(fd, got[i], OAM_RECORD_LEN);

		check(r == OAM_RECORD_LEN, "a record is read (%zd)", r);
		if (r != OAM_RECORD_LEN)
			break;
		if (be32(got[i]) == OAM_REC_TX_CONF)
			conf = i;
		else if (be32(got[i]) == OAM_REC_RX_CELL)
			reply = i;
	}
	/* Compares the two length bytes at offset 4 and the first 50 bytes of the cell; what follows
	   them is not compared. */
	check(conf >= 0 && memcmp(got[conf] + 4, sent + 4, 2 + 50) == 0,
	      "the send is confirmed with the cell as sent");
	check(reply >= 0 && memcmp(got[reply] + 6, sent + 6, 5) == 0 && got[reply][6 + 5] == 0 &&
		      memcmp(got[reply] + 12, sent + 12, 40) == 0,
	      "the far end's reply comes back: the same cell, indication 0");
	/* The ioctl must come first, as it fills stati. The exact counts rely on the single cell
	   written above being the only traffic so far. */
	check(ioctl(fd, QVATM_READ_ATM_STATI, stati) == 0 && be32(stati + ATM_STATI_OAM_TX) == 1 &&
		      be32(stati + ATM_STATI_TX_CONFIRMED) == 1 && be32(stati + ATM_STATI_OAM_RX) == 1 &&
		      be32(stati + ATM_STATI_BAD_CRC10) == 0 && be32(stati + ATM_STATI_SAR_TX_CELLS) == 1,
	      "the statistics count one cell out, confirmed, and one in with a good CRC-10");
	check(write(fd, sent, OAM_RECORD_LEN - 1) < 0 && errno == EINVAL, "a record one byte short is refused");
	check(ioctl(fd, QVATM_IS_ANY_VCC_READY) == 0, "a VCC is open");
	/* Must precede loopback_responder_checks, since cellgate answers requests itself only while
	   nobody reads this device. */
	close(fd);
	check(read_text("/proc/driver/atm_oam0", text, sizeof(text)) == 0 &&
		      strstr(text, "OAM-TX: 1, OAM-RX: 1, Unmapped :0, PING Looped: 0\n") && strstr(text, "Mode: DATA\n"),
	      "/proc/driver/atm_oam0 shows them");
	printf("%s", text);
	/* The line carries bare cells, so the record header is skipped. */
	loopback_responder_checks(sent + OAM_HEADER_BYTES);
}

int main(void)
{
	busrelay_checks();
	cellgate_checks();
	printf("vm-test: %d check%s failed\n", failures, failures == 1 ? "" : "s");
	/* The status is 1, not the count, because an exit status keeps only 8 bits and 256 failures
	   would read as success. */
	return failures ? 1 : 0;
}
