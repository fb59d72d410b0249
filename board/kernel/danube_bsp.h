/* The Danube board support calls the board's modules make: port pins and
 * the power-management unit. On the PC they are simulated and logged
 * (danube_board.h). Each pin call is (port, pin, owner id) and gives 0 on
 * success. */
#ifndef DANUBE_BSP_H
#define DANUBE_BSP_H

#ifdef __cplusplus
extern "C" {
#endif

int bsp_port_reserve_pin(int port, int pin, int module_id);
int bsp_port_free_pin(int port, int pin, int module_id);
int bsp_port_set_open_drain(int port, int pin, int module_id);
int bsp_port_set_dir_out(int port, int pin, int module_id);
int bsp_port_set_dir_in(int port, int pin, int module_id);
int bsp_port_set_altsel0(int port, int pin, int module_id);
int bsp_port_clear_altsel0(int port, int pin, int module_id);
int bsp_port_clear_altsel1(int port, int pin, int module_id);
int bsp_port_set_output(int port, int pin, int module_id);
int bsp_port_clear_output(int port, int pin, int module_id);
void pmu_set(int module, int on);

#ifdef __cplusplus
}
#endif

#endif
