/* busrelay's load and unload: parameters, the character device "spi", its
 * major under /proc/driver/spi and the statistics in /proc/driver/spi0. */
#include "driver_major.h"
#include "kernel_trace.h"
#include "spi_private.h"

#define DRIVER_VERSION_MAJOR 2
#define DRIVER_VERSION_MINOR 0
#define DRIVER_VERSION_BUILD 19052009

static int param_spi_major;
static int param_spi_debug = 1;

struct spi_global spi_global;

int init_module(void)
{
	struct spi_global *ctx = &spi_global;
	int result;

	memset(ctx, 0, sizeof(*ctx)); /* as fresh as at the first load */
	do_gettimeofday(&tStartTime);
	qvdebug_level = param_spi_debug;
	printk("<6>spi: -%d.%d.%d [%s/CHS] Loading ... [ %s, %s. For %s]\n", DRIVER_VERSION_MAJOR,
	       DRIVER_VERSION_MINOR, DRIVER_VERSION_BUILD, "Retail", __DATE__, __TIME__, kl_kernel_release());
	result = register_chrdev((unsigned)param_spi_major, "spi", &spi_fops);
	if (result < 0) {
		TRACE(TRACE_CRIT, "spi Fail to register chardev %d\n", result);
		return result;
	}
	if (param_spi_major == 0)
		param_spi_major = result;
	register_driver_major("spi", param_spi_major);

	/* Ready before the first open can let an interrupt or a poll reach them. */
	tasklet_init(&ctx->tq_bh, spi_interrupt_bh, (unsigned long)ctx);
	sema_init(&ctx->lock, 1);
	init_waitqueue_head(&ctx->rx_wait);
	init_waitqueue_head(&ctx->tx_wait);
	ctx->rx_seq_expected = -1;
	create_proc_read_entry("driver/spi0", 0444, NULL, spi_read_proc0, ctx);
	return 0;
}

void cleanup_module(void)
{
	TRACE(TRACE_CRIT, "spi Unloading ...\n");
	remove_proc_entry("driver/spi0", NULL);
	unregister_driver_major("spi");
	unregister_chrdev((unsigned)param_spi_major, "spi");
	ASSERT(spi_global.open_count == 0);
	tasklet_kill(&spi_global.tq_bh);
}

#define SPI_PARAMS(param)                                                                                              \
	param(param_spi_major, "spi major")                                                                            \
	param(param_spi_debug, "debug traces level")

DRIVER_MODULE_DEFINE(SPI_PARAMS)
