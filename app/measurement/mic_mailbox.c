#include "app/measurement/mic_mailbox.h"

#include <math.h>
#include <stdatomic.h>
#include <stdlib.h>

#define MIC_MAILBOX_MAX_CAPACITY 1048576u
/* -6 dBFS peak; -12 dB mean square. */
#define MIC_MAILBOX_PEAK 0.5011872f
#define MIC_MAILBOX_MEAN_SQUARE 0.063095734448

struct mic_mailbox {
    uint64_t capacity;
    _Atomic uint64_t written; /* the writer's count, published after its slots */
    _Atomic uint64_t read;    /* the reader's count, published after its copies */
    atomic_bool failed;
    float samples[];
};

mic_mailbox* mic_mailbox_create(uint64_t capacity) {
    if (capacity == 0 || capacity > MIC_MAILBOX_MAX_CAPACITY) return NULL;
    mic_mailbox* box = calloc(1, sizeof(mic_mailbox) + capacity * sizeof(float));
    if (box == NULL) return NULL;
    box->capacity = capacity;
    atomic_init(&box->written, 0);
    atomic_init(&box->read, 0);
    atomic_init(&box->failed, false);
    return box;
}

void mic_mailbox_free(mic_mailbox* box) { free(box); }

void mic_mailbox_fail(mic_mailbox* box) { atomic_store_explicit(&box->failed, true, memory_order_seq_cst); }

bool mic_mailbox_failed(const mic_mailbox* box) {
    return atomic_load_explicit((atomic_bool*)&box->failed, memory_order_seq_cst);
}

void mic_mailbox_push(mic_mailbox* box, const float* samples, uint64_t count) {
    if (mic_mailbox_failed(box)) return;
    const uint64_t written = atomic_load_explicit(&box->written, memory_order_relaxed);
    /* Acquire: the reader's copies of the slots it gave back are done. */
    const uint64_t read = atomic_load_explicit(&box->read, memory_order_acquire);
    if (box->capacity - (written - read) < count) {
        mic_mailbox_fail(box);
        return;
    }
    if (count == 0) return;
    double squares = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const float x = samples[i];
        if (!isfinite(x) || fabsf(x) > MIC_MAILBOX_PEAK) {
            mic_mailbox_fail(box);
            return;
        }
        squares += (double)x * (double)x;
    }
    if (squares / (double)count > MIC_MAILBOX_MEAN_SQUARE) {
        mic_mailbox_fail(box);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) box->samples[(written + i) % box->capacity] = samples[i];
    /* Release: the slots are stored before the reader can see them counted. */
    atomic_store_explicit(&box->written, written + count, memory_order_release);
}

uint64_t mic_mailbox_read(mic_mailbox* box, float* destination, uint64_t count) {
    const uint64_t read = atomic_load_explicit(&box->read, memory_order_relaxed);
    /* Acquire: the writer stored every slot it counted. */
    const uint64_t written = atomic_load_explicit(&box->written, memory_order_acquire);
    const uint64_t available = written - read;
    const uint64_t n = available < count ? available : count;
    for (uint64_t i = 0; i < n; ++i) destination[i] = box->samples[(read + i) % box->capacity];
    /* Release: the copies are done before the writer may reuse the slots. */
    atomic_store_explicit(&box->read, read + n, memory_order_release);
    return n;
}
