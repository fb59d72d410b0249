// The command pipe client of the vendor DSL daemon: one command line into
// /tmp/pipe/dsl_cpe0_cmd, the whole answer back from /tmp/pipe/dsl_cpe0_ack,
// handed to a parser whose result is the transaction's result. Every
// failure of the pipes hands the parser the empty text.
#pragma once

#include <cstddef>

constexpr size_t IFXA_ANSWER_SIZE = 16384;
constexpr int IFXA_MAX_WORDS = 16;
constexpr int IFXA_ANSWER_TIMEOUT_MS = 5000;

#define IFXA_CMD_PIPE "/tmp/pipe/dsl_cpe0_cmd"
#define IFXA_ACK_PIPE "/tmp/pipe/dsl_cpe0_ack"

// 0 on success, negative otherwise.
using tIfxaParser = int (*)(const char* answer);

// The last answer, or the empty text after a failure; read by the parser
// before the next transaction.
extern char ifxa_answer[IFXA_ANSWER_SIZE];
// How long a transaction waits for its answer (tests shorten it).
extern int ifxa_answer_timeout_ms;

// The words up to the nullptr end mark, as one command; the parser's result.
int ifxa_dsl_cmd(tIfxaParser parser, ...) __attribute__((sentinel));
int ifxa_pipe_transact(tIfxaParser parser, int count, const char* const* words);
// Builds "word word ... " (each word followed by a blank, no line end) and
// writes it with one write; 0 or negative.
int ifxa_pipe_write(int count, const char* const* words, int cmd_fd);
// Reads the answer up to the end of file within the answer time; 0 or
// negative. An answer holds at most size - 1 bytes.
int ifxa_pipe_read(int ack_fd, char* buffer, size_t size);
