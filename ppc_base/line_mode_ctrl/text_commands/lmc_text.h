// The text commands (41) of the scripts and the operator, and the PPP and
// DHCP link data that they and pppd's own messages bring.
#pragma once

#include <cstdint>
#include <string>

// Dispatch of a text command: the record of word 2, then the command.
void lmc_text_command_rcvd();
// The current message is the text command whose word 1 is `command`.
bool lmc_is_text_command(const char* command);
// Word k (1-based) of the current text command; empty when it has none.
std::string lmc_text_word(int k);
// A word read as decimal text.
uint32_t lmc_text_word_number(int k);
// A word read as a dotted address; an empty word is no address.
void lmc_text_word_addr(int k, uint8_t* addr);
void lmc_test_line_activate();

// PPP link data (ppp_link.cpp).
void lmc_pppd_ip_up();
void lmc_pppd_ip_down();
// pppd's own messages (52, 53, 54, 212): false when the message does not
// come from the stored pppd and is to be ignored.
bool lmc_from_current_pppd();
void lmc_pppd_msg_rcvd();
void lmc_send_ppp_event(uint8_t code, uint8_t direction);
void lmc_parse_pppd_log_line(const std::string& line);
void lmc_parse_pppoe_log_line(const std::string& line);

// DHCP link data (dhcp_link.cpp).
// The client whose pid word 3 names (client 1 is tried first), or -1.
int lmc_dhcp_client_of_command();
void lmc_dhcp_bound();
void lmc_dhcp_renew();
void lmc_send_dhcp_lease();
// The client's lease DNS lines go from the resolver file.
void lmc_remove_lease_dns(uint32_t client);
