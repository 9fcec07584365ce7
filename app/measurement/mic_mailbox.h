#pragma once
/* The microphone sample ring: a fixed-size, lock-free ring of float samples for one
 * writer (the microphone's real-time thread) and one reader (the measurement's task).
 * Besides carrying samples it guards the measurement: a block that does not fit, holds
 * a sample that is not finite, peaks above -6 dBFS or is louder than -12 dB mean square
 * marks the ring failed for good, and the reader ends the run when it sees the mark.
 * Push, read, fail and failed take no lock, allocate nothing and make no system call. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mic_mailbox mic_mailbox;

/* A new, empty ring of `capacity` slots (1 to 1,048,576), or null. */
mic_mailbox* mic_mailbox_create(uint64_t capacity);
/* Once, when neither side uses the ring any more. */
void mic_mailbox_free(mic_mailbox* box);
/* The writer side: marks the ring failed (a buffer that could not be pushed at all). */
void mic_mailbox_fail(mic_mailbox* box);
bool mic_mailbox_failed(const mic_mailbox* box);
/* The writer only: appends the block whole, or refuses it whole and marks the ring failed. */
void mic_mailbox_push(mic_mailbox* box, const float* samples, uint64_t count);
/* The reader only: copies up to `count` unread samples, in order; answers how many. */
uint64_t mic_mailbox_read(mic_mailbox* box, float* destination, uint64_t count);

#ifdef __cplusplus
}
#endif
