/* Board glue of the SPI link: SSC power, its port pins and the
 * slave-request line through which the slave asks the controller to clock
 * (low = request). Failed pin calls are only reported. */
#include "danube_bsp.h"
#include "kernel_trace.h"
#include "spi_private.h"
#include "spi_regs.h"

/* The two ALT roles set altsel0 and hand the pin to the SSC. The other two clear both selects,
   which leaves the pin an ordinary port pin; PIN_REQ_OUT is the one spi_slave_req drives. */
enum pin_role { PIN_ALT_OUT, PIN_ALT_IN, PIN_PLAIN_IN, PIN_REQ_OUT };

struct spi_pin {
	int port;
	int pin;
	enum pin_role role;
};

static const struct spi_pin spi_pins[] = {
	{1, 0, PIN_ALT_OUT},			  /* SSC data out */
	{1, 1, PIN_ALT_IN},			  /* SSC data in */
	{1, 2, PIN_ALT_IN},			  /* SSC clock in */
	{0, 15, PIN_PLAIN_IN},			  /* reserved input */
	{SPI_REQ_PORT, SPI_REQ_PIN, PIN_REQ_OUT}, /* slave request */
};

#define SPI_PINS (int)(sizeof(spi_pins) / sizeof(spi_pins[0]))

static void pin_setup(const struct spi_pin *p)
{
	int port = p->port, pin = p->pin, err = 0;

	/* Results are collected with |= so that a failed call does not stop the remaining ones; one
	   ASSERT at the end reports them together. */
	err |= bsp_port_reserve_pin(port, pin, SPI_PIN_OWNER);
	switch (p->role) {
	case PIN_ALT_OUT:
		err |= bsp_port_set_open_drain(port, pin, SPI_PIN_OWNER);
		err |= bsp_port_set_dir_out(port, pin, SPI_PIN_OWNER);
		err |= bsp_port_set_altsel0(port, pin, SPI_PIN_OWNER);
		err |= bsp_port_clear_altsel1(port, pin, SPI_PIN_OWNER);
		break;
	case PIN_ALT_IN:
		err |= bsp_port_set_dir_in(port, pin, SPI_PIN_OWNER);
		err |= bsp_port_set_altsel0(port, pin, SPI_PIN_OWNER);
		err |= bsp_port_clear_altsel1(port, pin, SPI_PIN_OWNER);
		break;
	case PIN_PLAIN_IN:
		err |= bsp_port_set_dir_in(port, pin, SPI_PIN_OWNER);
		err |= bsp_port_clear_altsel0(port, pin, SPI_PIN_OWNER);
		err |= bsp_port_clear_altsel1(port, pin, SPI_PIN_OWNER);
		break;
	case PIN_REQ_OUT:
		err |= bsp_port_set_open_drain(port, pin, SPI_PIN_OWNER);
		err |= bsp_port_set_dir_out(port, pin, SPI_PIN_OWNER);
		err |= bsp_port_clear_altsel0(port, pin, SPI_PIN_OWNER);
		err |= bsp_port_clear_altsel1(port, pin, SPI_PIN_OWNER);
		break;
	}
	if (err)
		ASSERT(0);
}

void spi_init_jumperd(void)
{
	int i;

	/* The SSC gets its power before its pins are switched over to it; spi_deinit_jumperd goes the
	   opposite way and frees the pins first. */
	pmu_set(SPI_PMU_MODULE, 1);
	for (i = 0; i < SPI_PINS; i++)
		pin_setup(&spi_pins[i]);
}

void spi_deinit_jumperd(void)
{
	int i;

	for (i = 0; i < SPI_PINS; i++)
		if (bsp_port_free_pin(spi_pins[i].port, spi_pins[i].pin, SPI_PIN_OWNER))
			ASSERT(0);
	pmu_set(SPI_PMU_MODULE, 0);
}

void spi_slave_req(int on)
{
	if (on)
		bsp_port_clear_output(SPI_REQ_PORT, SPI_REQ_PIN, SPI_PIN_OWNER);
	else
		bsp_port_set_output(SPI_REQ_PORT, SPI_REQ_PIN, SPI_PIN_OWNER);
}

void spi_impuls_slave_req(void)
{
	unsigned long flags;

	/* Going high, low, high gives one falling edge whatever the level was before, and leaves no
	   request standing. With local interrupts off, no handler can change the line halfway or
	   stretch the pulse. */
	local_irq_save(flags);
	spi_slave_req(0);
	spi_slave_req(1);
	spi_slave_req(0);
	local_irq_restore(flags);
}
