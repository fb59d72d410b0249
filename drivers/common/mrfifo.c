/*
 * Queues frames in a caller's block by copying their bytes into a ring and noting start and length
 * in a parallel ring of descriptors. mf_init must lay out the block first. A write fills the
 * descriptor at write_index, copies the bytes in one or two pieces, then advances its positions
 * and raises the counts; a read or drop checks the descriptor at read_index and releases it by
 * lowering them. Moving whole queues reuses the same read and write, while a direct copy
 * duplicates the block as it stands.
 */
#include "mrfifo.h"

#include "kernel_trace.h"

/* The layout is computed from these constants, not from sizeof, so a padded or enlarged struct
   would overlap the ring that follows it. */
_Static_assert(sizeof(struct mrfifo) == MF_HEADER_LEN, "the FIFO header is eleven 32-bit words");
_Static_assert(sizeof(struct mf_frame_desc) == MF_DESC_LEN, "a descriptor is two 32-bit words");

static unsigned long plain_copy(void *to, const void *from, unsigned long n)
{
	memcpy(to, from, n);
	return 0;
}

/* Turns a stored offset into an address at each use; no pointer is kept in the block, so a copied
   block works at its new address. */
static u8 *at(const struct mrfifo *fifo, int32_t pos)
{
	return (u8 *)fifo + pos;
}

static struct mf_frame_desc *desc(const struct mrfifo *fifo, int i)
{
	return (struct mf_frame_desc *)at(fifo, fifo->desc_pos) + i;
}

int mf_calc_fifo_size(int frames, int frame_size)
{
	return frames * MF_DESC_LEN + frames * frame_size + MF_HEADER_LEN;
}

/* A block without room for its header and descriptors is refused: its byte
 * ring would start past its end. */
struct mrfifo *mf_init(void *block, int size, int frames)
{
	struct mrfifo *fifo = block;

	ASSERT(block != NULL && frames >= 1 && size > frames + MF_HEADER_LEN);
	/* With 2 frames and 50 bytes, 6 remain after the header where the descriptors need 16, so the
	   block is refused. The checks stand apart from the ASSERT because that only logs and carries
	   on. */
	if (block == NULL || size < MF_HEADER_LEN || frames < 1 || size - MF_HEADER_LEN < frames * MF_DESC_LEN)
		return NULL;
	memset(fifo, 0, MF_HEADER_LEN);
	fifo->size = size;
	fifo->max_frames = frames;
	fifo->desc_pos = MF_HEADER_LEN;
	fifo->data_start = MF_HEADER_LEN + frames * MF_DESC_LEN;
	fifo->data_end = size - 1;
	fifo->capacity = size - fifo->data_start;
	fifo->write_pos = fifo->data_start;
	atomic_set(&fifo->frame_count, 0);
	atomic_set(&fifo->byte_count, 0);
	return fifo;
}

int __mf_next_frame(const struct mrfifo *fifo, int i)
{
	return i + 1 >= fifo->max_frames ? 0 : i + 1;
}

int mf_frames_count(const struct mrfifo *fifo)
{
	return atomic_read(&fifo->frame_count);
}

int mf_bytes_count(const struct mrfifo *fifo)
{
	return atomic_read(&fifo->byte_count);
}

int mf_enought_frame_space(const struct mrfifo *fifo, int n)
{
	/* Either ring can fill first: many short frames use up the descriptors, a few long ones the
	   bytes. */
	return n >= 0 && mf_frames_count(fifo) < fifo->max_frames && mf_bytes_count(fifo) + n <= fifo->capacity;
}

int mf_enought_for_frames(const struct mrfifo *fifo, int k)
{
	return mf_frames_count(fifo) + k <= fifo->max_frames;
}

int mf_write_frame_fct(struct mrfifo *fifo, const void *src, int n, mf_copy_fct copy)
{
	struct mf_frame_desc *d;
	unsigned long missed;
	int32_t first;

	ASSERT(fifo != NULL && src != NULL);
	if (fifo == NULL || (src == NULL && n > 0))
		return -1;
	if (copy == NULL)
		copy = plain_copy;
	if (mf_frames_count(fifo) + 1 > fifo->max_frames) {
		ASSERT(0);
		TRACE(TRACE_CRIT, "mf_write_frame() no free frame in fifo[%p]\n", (void *)fifo);
		return -1;
	}
	if (n < 0 || mf_bytes_count(fifo) + n > fifo->capacity) {
		ASSERT(0);
		TRACE(TRACE_CRIT, "mf_write_frame() no free space in fifo[%p]. Required %d bytes\n", (void *)fifo, n);
		return -1;
	}
	d = desc(fifo, fifo->write_index);
	/* Filling the slot before the copy is harmless if the copy fails: write_index has not moved,
	   so the next write uses the same slot again. */
	d->pos = fifo->write_pos;
	d->len = n;
	/* Bytes from write_pos to the end, counting data_end itself. In a ring of 10 at offset 7 this
	   is 3, so a frame of 6 puts 3 bytes there and 3 at data_start. */
	first = fifo->data_end - fifo->write_pos + 1;
	if (n <= first) {
		missed = n > 0 ? copy(at(fifo, fifo->write_pos), src, (unsigned long)n) : 0;
	} else {
		missed = copy(at(fifo, fifo->write_pos), src, (unsigned long)first);
		if (missed == 0)
			missed = copy(at(fifo, fifo->data_start), (const u8 *)src + first, (unsigned long)(n - first));
	}
	/* Bytes that did not arrive are not published as a frame. */
	if (missed != 0) {
		TRACE(TRACE_CRIT, "mf_write_frame() copy failed in fifo[%p]. %lu of %d bytes missing\n", (void *)fifo,
		      missed, n);
		return -1;
	}
	if (n <= first) {
		fifo->write_pos += n;
		/* A frame that ends exactly on data_end leaves write_pos one past it; wrapping here gives
		   the next frame a valid start. */
		if (fifo->write_pos > fifo->data_end)
			fifo->write_pos = fifo->data_start;
	} else {
		fifo->write_pos = fifo->data_start + (n - first);
	}
	fifo->write_index = __mf_next_frame(fifo, fifo->write_index);
	/* Raised after the bytes and the descriptor are written, because the taking side goes by
	   frame_count to decide whether a frame is there. */
	atomic_add(1, &fifo->frame_count);
	atomic_add(n, &fifo->byte_count);
	return n;
}

/* The oldest frame's descriptor, checked against the byte ring; null when
 * the FIFO is empty or the descriptor is broken. */
static struct mf_frame_desc *oldest(struct mrfifo *fifo)
{
	struct mf_frame_desc *d;

	if (mf_frames_count(fifo) == 0)
		return NULL;
	d = desc(fifo, fifo->read_index);
	/* This only reports: a zero-length frame logs an assertion but is still returned. A descriptor
	   outside the ring is refused below. */
	ASSERT(d->len != 0 && d->pos != 0);
	if (d->pos < fifo->data_start || d->pos > fifo->data_end || d->len < 0 || d->len > fifo->capacity) {
		ASSERT(0);
		return NULL;
	}
	return d;
}

static void release_oldest(struct mrfifo *fifo, int len)
{
	fifo->read_index = __mf_next_frame(fifo, fifo->read_index);
	atomic_sub(1, &fifo->frame_count);
	atomic_sub(len, &fifo->byte_count);
}

int mf_read_frame_fct(struct mrfifo *fifo, void *dst, int max, mf_copy_fct copy)
{
	struct mf_frame_desc *d;
	unsigned long missed;
	int32_t first;

	ASSERT(fifo != NULL && dst != NULL);
	if (fifo == NULL || dst == NULL)
		return -1;
	if (copy == NULL)
		copy = plain_copy;
	if (mf_frames_count(fifo) == 0) {
		ASSERT(0);
		TRACE(TRACE_CRIT, "mf_read_frame() no frames in fifo [%p]\n", (void *)fifo);
		return -1;
	}
	d = oldest(fifo);
	if (d == NULL)
		return -1;
	if (max < d->len) {
		ASSERT(0);
		TRACE(TRACE_CRIT, "mf_read_frame() no enought mem passed [%p]. Passed %d, required %d\n", (void *)fifo,
		      max, d->len);
		return -1;
	}
	first = fifo->data_end - d->pos + 1;
	if (d->len <= first) {
		missed = d->len > 0 ? copy(dst, at(fifo, d->pos), (unsigned long)d->len) : 0;
	} else {
		missed = copy(dst, at(fifo, d->pos), (unsigned long)first);
		if (missed == 0)
			missed = copy((u8 *)dst + first, at(fifo, fifo->data_start), (unsigned long)(d->len - first));
	}
	if (missed != 0) {
		TRACE(TRACE_CRIT, "mf_read_frame() copy failed in fifo[%p]. %lu of %d bytes missing\n", (void *)fifo,
		      missed, d->len);
		return -1;
	}
	/* The length is saved before the release, since the appending side may refill this descriptor
	   once the count has dropped. */
	max = d->len;
	release_oldest(fifo, max);
	return max;
}

int mf_dummyread_frame(struct mrfifo *fifo)
{
	struct mf_frame_desc *d;
	int len;

	ASSERT(fifo != NULL);
	if (fifo == NULL)
		return -1;
	d = oldest(fifo);
	if (d == NULL)
		return -1;
	len = d->len;
	release_oldest(fifo, len);
	return len;
}

int mf_move_add(struct mrfifo *dst, struct mrfifo *src, mf_copy_fct copy)
{
	u8 bounce[MF_BOUNCE_LEN];
	int frames, i, len;

	ASSERT(dst != NULL && src != NULL);
	if (dst == NULL || src == NULL)
		return -EIO;
	/* Counted once, so frames appended to the source during the move stay there. */
	frames = mf_frames_count(src);
	for (i = 0; i < frames; i++) {
		struct mf_frame_desc *d = oldest(src);

		if (d == NULL)
			return -EIO;
		/* Asked before the read, because reading removes the frame from the source; a frame that
		   does not fit thus stays first in its queue. */
		if (!mf_enought_frame_space(dst, d->len))
			return -ENOMEM;
		/* A frame longer than the bounce buffer fails here and also stays in the source. */
		len = mf_read_frame_fct(src, bounce, sizeof(bounce), copy);
		if (len < 0) {
			TRACE(TRACE_CRIT, "mf_move_add() failed. To big frame");
			return -EIO;
		}
		if (mf_write_frame_fct(dst, bounce, len, copy) != len)
			return -EIO;
	}
	return 0;
}

int mf_direct_copy(struct mrfifo *dst, const struct mrfifo *src, mf_copy_fct copy)
{
	ASSERT(dst != NULL && src != NULL);
	/* Equal sizes are enough even if the frame limits differ, as the copy replaces the
	   destination's header, descriptors and bytes together. */
	if (dst == NULL || src == NULL || dst->size != src->size)
		return -EINVAL;
	if (copy == NULL)
		copy = plain_copy;
	copy(dst, src, (unsigned long)src->size);
	return src->size;
}
