/* A queue of variable-length frames kept entirely inside one block that the
 * caller supplies: a 44-byte header, a ring of frame descriptors and a byte
 * ring holding the frames' bytes. One side only appends and the other only
 * takes; the frame and byte counts are the only fields both change, each
 * in one atomic step, so no lock is needed between the two sides.
 *
 * Positions are 32-bit offsets from the start of the block, so a block
 * means the same wherever it lies and whatever the size of a pointer. */
#ifndef MRFIFO_H
#define MRFIFO_H

#include "driver_module.h"
#include "kcompat.h"

/* Moves n bytes; gives the number of bytes it could not move (a user-space
 * copy that faulted), 0 on success. */
typedef unsigned long (*mf_copy_fct)(void *to, const void *from, unsigned long n);

struct mf_frame_desc {
	int32_t pos; /* first byte of the frame */
	int32_t len;
};

struct mrfifo {
	int32_t size;
	int32_t max_frames;
	int32_t desc_pos;    /* the descriptor ring, right after the header */
	int32_t write_index; /* descriptor slot of the next frame to append */
	int32_t read_index;  /* descriptor slot of the oldest frame */
	int32_t data_start;  /* the byte ring, right after the descriptors */
	int32_t data_end;    /* last byte of the block */
	int32_t capacity;    /* bytes in the byte ring */
	atomic_t frame_count;
	atomic_t byte_count;
	int32_t write_pos; /* where the next frame's first byte goes */
};

#define MF_HEADER_LEN 44
#define MF_DESC_LEN 8
#define MF_BOUNCE_LEN 1024

int mf_calc_fifo_size(int frames, int frame_size);
struct mrfifo *mf_init(void *block, int size, int frames);
/* n, or -1 when the frame does not fit or could not be copied in. */
int mf_write_frame_fct(struct mrfifo *fifo, const void *src, int n, mf_copy_fct copy);
/* Length of the oldest frame, now removed; -1 when there is none, max is
 * smaller than it, or it could not be copied out (it then stays). */
int mf_read_frame_fct(struct mrfifo *fifo, void *dst, int max, mf_copy_fct copy);
/* Length of the oldest frame, dropped; -1 when empty. */
int mf_dummyread_frame(struct mrfifo *fifo);
/* 0, -ENOMEM when the destination has no room for the next frame, -EIO
 * when a frame cannot be moved. */
int mf_move_add(struct mrfifo *dst, struct mrfifo *src, mf_copy_fct copy);
/* size, or -EINVAL when the blocks differ in size. */
int mf_direct_copy(struct mrfifo *dst, const struct mrfifo *src, mf_copy_fct copy);
int mf_frames_count(const struct mrfifo *fifo);
int mf_bytes_count(const struct mrfifo *fifo);
int mf_enought_frame_space(const struct mrfifo *fifo, int n);
int mf_enought_for_frames(const struct mrfifo *fifo, int k);
int __mf_next_frame(const struct mrfifo *fifo, int i);

#endif
