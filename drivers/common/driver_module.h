/* Every module carries its own copy of the trace mask, the trace time base
 * and the driver-major registry, as each loaded module does on the board.
 * Modules built into one program (the device host) keep them apart by the
 * module's name in front of each shared name: the module is built with
 * DRIVER_MODULE set to its name. */
#ifndef DRIVER_MODULE_H
#define DRIVER_MODULE_H

#ifndef DRIVER_MODULE
#error "build the module with DRIVER_MODULE set to its name"
#endif

#define DRIVER_MODULE_JOIN2(module, name) module##_##name
#define DRIVER_MODULE_JOIN(module, name) DRIVER_MODULE_JOIN2(module, name)
#define DRIVER_MODULE_SYM(name) DRIVER_MODULE_JOIN(DRIVER_MODULE, name)

#define qvdebug_level DRIVER_MODULE_SYM(qvdebug_level)
#define tStartTime DRIVER_MODULE_SYM(tStartTime)
#define TRACE DRIVER_MODULE_SYM(TRACE)
#define TRACEMEM DRIVER_MODULE_SYM(TRACEMEM)
#define BytesToSz DRIVER_MODULE_SYM(BytesToSz)
#define ASSERT_HANDLER DRIVER_MODULE_SYM(ASSERT_HANDLER)
#define GET_DEBUG_LEVEL DRIVER_MODULE_SYM(GET_DEBUG_LEVEL)
#define SET_DEBUG_LEVEL DRIVER_MODULE_SYM(SET_DEBUG_LEVEL)
#define register_driver_major DRIVER_MODULE_SYM(register_driver_major)
#define unregister_driver_major DRIVER_MODULE_SYM(unregister_driver_major)

#define __mf_next_frame DRIVER_MODULE_SYM(__mf_next_frame)
#define mf_bytes_count DRIVER_MODULE_SYM(mf_bytes_count)
#define mf_calc_fifo_size DRIVER_MODULE_SYM(mf_calc_fifo_size)
#define mf_direct_copy DRIVER_MODULE_SYM(mf_direct_copy)
#define mf_dummyread_frame DRIVER_MODULE_SYM(mf_dummyread_frame)
#define mf_enought_for_frames DRIVER_MODULE_SYM(mf_enought_for_frames)
#define mf_enought_frame_space DRIVER_MODULE_SYM(mf_enought_frame_space)
#define mf_frames_count DRIVER_MODULE_SYM(mf_frames_count)
#define mf_init DRIVER_MODULE_SYM(mf_init)
#define mf_move_add DRIVER_MODULE_SYM(mf_move_add)
#define mf_read_frame_fct DRIVER_MODULE_SYM(mf_read_frame_fct)
#define mf_write_frame_fct DRIVER_MODULE_SYM(mf_write_frame_fct)

/* The loader's entry points; a kernel finds them by these names in each
 * module, the PC's program by the module's name in front. */
#ifndef __KERNEL__
#define init_module DRIVER_MODULE_SYM(init_module)
#define cleanup_module DRIVER_MODULE_SYM(cleanup_module)
#ifdef __cplusplus
extern "C" {
#endif
int init_module(void);
void cleanup_module(void);
#ifdef __cplusplus
}
#endif
#endif

#endif
