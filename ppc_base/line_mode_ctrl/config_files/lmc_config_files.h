// The configuration files of the network programs and the account and
// resolver lines kept in step with the line mode.
#pragma once

#include <cstdint>

// Configuration files (config_files.cpp).
void lmc_write_ppp_options();
void lmc_remove_ppp_secrets();
void lmc_append_resolv_conf(const uint8_t* addr1, const uint8_t* addr2);
void lmc_remove_resolv_conf_entries(const uint8_t* addr1, const uint8_t* addr2);
void lmc_write_udhcpd_file();
void lmc_write_dnsproxy_file();
void lmc_write_igmpproxy_conf();
