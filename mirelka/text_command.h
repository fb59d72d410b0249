// Text command message 41: a word count (1 to 10) and ten 25-byte word
// slots, each word at most 24 characters and zero-padded. The first word's
// prefix names the task that acts on it.
#pragma once

#include "messages.h"

#include <cstdint>

constexpr int TEXT_CMD_MAX_WORDS = 10;
constexpr int TEXT_CMD_WORD_SLOT = 25;
constexpr int TEXT_CMD_WORD_MAX = 24;
constexpr uint16_t TEXT_CMD_BODY_LEN = 1 + TEXT_CMD_MAX_WORDS * TEXT_CMD_WORD_SLOT;

// Builds message 41 from the words (words after the tenth are left out).
tMsg* create_text_command(int nwords, const char* const* words);
// Slot that a command word addresses: "TC-", "LC-", "CC-", "XC-", else 0.
uint32_t text_command_dest(const char* word);
// Word k (1-based) of a received message 41, or nullptr when the message
// holds no such word; the word is copied zero-terminated into buf.
const char* text_command_word(const tMsg* msg, int k, char (&buf)[TEXT_CMD_WORD_SLOT]);
