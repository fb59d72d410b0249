/* Requests of the outside port driver /dev/danube_port: one port pin each,
 * with a flat block of four 32-bit words in host order. Written with _IOW so
 * that the numbers have the board's values there (0x8010BF00, 0x8010BF04,
 * 0x8010BF05) and the right data direction on any other machine. */
#ifndef DANUBE_PORT_H
#define DANUBE_PORT_H

#include <linux/ioctl.h>
#include <stdint.h>

struct pin_request {
	uint32_t port;
	uint32_t pin;
	uint32_t value;
	uint32_t size; /* always 8 */
};

#define PIN_REQUEST_SIZE 8
#define DANUBE_PORT_IOC_MAGIC 0xBF

#define PIN_IOC_OPEN_DRAIN _IOW(DANUBE_PORT_IOC_MAGIC, 0, char[16])
#define PIN_IOC_DIRECTION _IOW(DANUBE_PORT_IOC_MAGIC, 4, char[16])
#define PIN_IOC_OUTPUT _IOW(DANUBE_PORT_IOC_MAGIC, 5, char[16])

#endif
