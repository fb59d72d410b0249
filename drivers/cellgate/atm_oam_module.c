/* cellgate's load and unload: parameters, the character device "oam_atm",
 * its major under /proc/driver/oam_atm, /proc/driver/atm_oam0 and the OAM
 * hook in the ATM driver. */
#include "atm_oam_private.h"
#include "danube_atm.h"
#include "driver_major.h"
#include "kernel_trace.h"

#define DRIVER_VERSION_MAJOR 2
#define DRIVER_VERSION_MINOR 0
#define DRIVER_VERSION_BUILD 19052009
#define OPTION_TEXT_LEN 256

/* Zero asks register_chrdev for a free major; init_module then stores the number it got here, so
   that cleanup_module releases the same one. */
static int param_atm_oam_major;
static int param_atm_oam_debug = 1;
int param_oam_ind_fifo_max_cells = 16;
int param_oam_req_fifo_max_cells = 8;
int param_bert_ind_fifo_max_cells = 1700;
int param_bert_req_fifo_max_cells = 1700;

struct atm_oam_global atm_oam_global;

/* Names of the trace mask bits, in the order the options are listed. */
static const struct {
	const char *name;
	int mask;
} MI[] = {
	{ "CRIT", TRACE_CRIT },
	{ "INFO", TRACE_INFO },
	{ "INTERFACE", TRACE_INTERFACE },
	{ "FILE I/O", TRACE_FILE_IO },
	{ "INT I/O", TRACE_INT_IO },
	{ "TIMESTAMP", TRACE_TIMESTAMP },
	{ "FUNC_CALL", TRACE_FUNC_CALL },
	{ "INT_CALL", TRACE_INT_CALL },
	{ "PRINT_CELLS_AAL5", TRACE_PRINT_CELLS_AAL5 },
	{ "PRINT_CELLS_AAL0", TRACE_PRINT_CELLS_AAL0 },
	{ "PRINT_CELLS_HEX", TRACE_PRINT_CELLS_HEX },
	{ "PRINT_CELLS_DCD", TRACE_PRINT_CELLS_DCD },
	{ "GEN_EXTRA_CELLS", TRACE_GEN_EXTRA_CELLS },
	{ "RCQ_LOOP", TRACE_RCQ_LOOP },
};

/* Needs room for the whole list: snprintf returns the length it wanted, and room - used is
   unsigned. All 14 names with their separators take 171 characters, within OPTION_TEXT_LEN. The
   last ", " stays, so mask 0x2 gives "INFO, ". */
static void option_text(char *text, size_t room)
{
	size_t i, used = 0;

	text[0] = '\0';
	for (i = 0; i < sizeof(MI) / sizeof(MI[0]); i++)
		if (qvdebug_level & MI[i].mask)
			used += (size_t)snprintf(text + used, room - used, "%s, ", MI[i].name);
	if (qvdebug_level == 0)
		snprintf(text, room, "all debug options are off");
}

static void list_masks(void)
{
	size_t i;

	TRACE(TRACE_INFO, "oam_atm parameters(masks) -------------------------\n");
	for (i = 0; i < sizeof(MI) / sizeof(MI[0]); i++)
		TRACE(TRACE_INFO, "\t%s - %.4d(0x%.8X)\n", MI[i].name, MI[i].mask, (unsigned)MI[i].mask);
	TRACE(TRACE_INFO, "[x] -----------------------------------------------\n");
}

/* State first, then the device, the hook last. A failed register_chrdev returns before the major,
   the proc entry or the hook is set, so there is no registration to undo. */
int init_module(void)
{
	struct atm_oam_global *g = &atm_oam_global;
	char options[OPTION_TEXT_LEN];
	int result, minor;

	/* The trace time base stays at zero: time prefixes show the time of
	 * day. */
	memset(g, 0, sizeof(*g)); /* as fresh as at the first load */
	qvdebug_level = param_atm_oam_debug;
	list_masks();
	option_text(options, sizeof(options));
	/* Printed before registration, so a major chosen by the kernel still shows as 0 here. */
	printk("<2>oam_atm forDANUBE V%d.%d.%d[Retail] Loading ...\nCreated %s, %s. UTS_RELEASE[%s]. Used major "
	       "%d.\n  {%s}\n",
	       DRIVER_VERSION_MAJOR, DRIVER_VERSION_MINOR, DRIVER_VERSION_BUILD, __DATE__, __TIME__,
	       kl_kernel_release(), param_atm_oam_major, options);

	/* Ready before the first open, poll or cell can reach them. */
	for (minor = 0; minor < ATM_OAM_MINORS; minor++) {
		struct atm_oam_minor *ctx = &g->minors[minor];

		ctx->minor = minor;
		ctx->active_minor = -1;
		sema_init(&ctx->lock, 1);
		init_waitqueue_head(&ctx->reader_wait);
		init_waitqueue_head(&ctx->writer_wait);
	}
	/* No cell header can hold a VPI of 0xFFFF, so an empty slot never matches in note_unmapped.
	   With the index at 0, the first unmapped pair goes into slot 1. */
	g->unmapped_pairs[0][0] = g->unmapped_pairs[0][1] = 0xFFFF;
	g->unmapped_pairs[1][0] = g->unmapped_pairs[1][1] = 0xFFFF;
	/* Must follow the memset, which would wipe it, and precede the hook, which schedules it with
	   each cell. */
	tasklet_init(&g->tq_oam_atm, tx_lets_go_tq_handler, (unsigned long)g);
	stati_clear();

	result = register_chrdev((unsigned)param_atm_oam_major, "oam_atm", &atm_oam_fops);
	if (result < 0) {
		TRACE(TRACE_CRIT, "oam_atm Fail to register chardev %d\n", result);
		return result;
	}
	/* For a major given by the caller, register_chrdev returns 0 on success, so only a dynamic one
	   is taken from result. */
	if (param_atm_oam_major == 0)
		param_atm_oam_major = result;
	register_driver_major("oam_atm", param_atm_oam_major);
	if (!create_proc_read_entry("driver/atm_oam0", 0444, NULL, atm_oam_read_proc0, NULL))
		printk("OAM: can't create proc entry\n");
	ifx_set_oam_rcv_function(atm_oam_pfn_oam);
	setup_scan(g->scan_mode);
	return 0;
}

/* The hook goes first, so that the driver brings no more cells; the tasklet is killed last, once
   neither the hook nor the device can schedule it again. */
void cleanup_module(void)
{
	ifx_set_oam_rcv_function(NULL);
	printk("oam_atm Unloading ...\n");
	remove_proc_entry("driver/atm_oam0", NULL);
	unregister_driver_major("oam_atm");
	unregister_chrdev((unsigned)param_atm_oam_major, "oam_atm");
	tasklet_kill(&atm_oam_global.tq_oam_atm);
}

#define ATM_OAM_PARAMS(param)                                                                                          \
	param(param_atm_oam_major, "atm_oam major")                                                                    \
	param(param_atm_oam_debug, "debug traces level")

DRIVER_MODULE_DEFINE(ATM_OAM_PARAMS)
