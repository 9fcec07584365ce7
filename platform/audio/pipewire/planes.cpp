#include "platform/audio/pipewire/planes.h"

#include <algorithm>
#include <cstring>

namespace korvel::audio {

Plane plane(const pw_buffer* b, std::uint32_t index, bool output) noexcept {
    if (!b || !b->buffer || b->buffer->n_datas <= index) return {};
    const spa_data& d = b->buffer->datas[index];
    if (!d.data || !d.chunk) return {};
    std::uint32_t offset = 0, bytes = d.maxsize;
    if (!output) {
        offset = std::min(d.chunk->offset, d.maxsize);
        bytes = std::min(d.chunk->size, d.maxsize - offset);
    }
    return {reinterpret_cast<float*>(static_cast<std::uint8_t*>(d.data) + offset),
            static_cast<std::uint32_t>(bytes / sizeof(float))};
}

namespace {

// Four frames a step in vectors.
typedef float Floats __attribute__((vector_size(16)));
typedef std::int32_t Lanes __attribute__((vector_size(16)));

// The store's stereo frames back into two planes.
void deinterleave(const float* __restrict frames, std::uint32_t n, float* __restrict left,
                  float* __restrict right) noexcept {
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats low, high;
        std::memcpy(&low, frames + 2 * i, sizeof low);
        std::memcpy(&high, frames + 2 * i + 4, sizeof high);
        const Floats l = __builtin_shuffle(low, high, Lanes{0, 2, 4, 6}), r = __builtin_shuffle(low, high, Lanes{1, 3, 5, 7});
        std::memcpy(left + i, &l, sizeof l);
        std::memcpy(right + i, &r, sizeof r);
    }
    for (; i < n; ++i) {
        left[i] = frames[2 * i];
        right[i] = frames[2 * i + 1];
    }
}

}  // namespace

void interleave(const float* __restrict left, const float* __restrict right, std::uint32_t n,
                float* __restrict frames) noexcept {
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats l, r;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        const Floats low = __builtin_shuffle(l, r, Lanes{0, 4, 1, 5}), high = __builtin_shuffle(l, r, Lanes{2, 6, 3, 7});
        std::memcpy(frames + 2 * i, &low, sizeof low);
        std::memcpy(frames + 2 * i + 4, &high, sizeof high);
    }
    for (; i < n; ++i) {
        frames[2 * i] = left[i];
        frames[2 * i + 1] = right[i];
    }
}

CycleOutput open_output(pw_buffer* b, std::uint32_t n, std::uint32_t channels, float* store, Buffer* room) noexcept {
    const auto bytes = n * static_cast<std::uint32_t>(sizeof(float));
    // The planes as they come: nothing to copy afterwards, and no store to pass over.
    bool whole = channels > 0 && b && b->buffer && b->buffer->n_datas >= channels;
    for (std::uint32_t c = 0; whole && c < channels; ++c) {
        const Plane p = plane(b, c, true);
        whole = p.data && p.count >= n;
        room[c] = Buffer{1, bytes, p.data};
    }
    // Zeroed even though the engine writes every sample: on the cold cache a cycle
    // wakes to, the fill takes whole lines without reading them in, and the writes after
    // it hit; handed as they stood, the procedure's own writes read each line in first
    // and the cycle took as long or longer.
    if (whole) {
        for (std::uint32_t c = 0; c < channels; ++c) std::fill_n(room[c].data, n, 0.0f);
        return {BufferList{channels, room}, true};
    }
    std::fill_n(store, static_cast<std::size_t>(n) * channels, 0.0f);
    room[0] = Buffer{channels, bytes * channels, store};
    return {BufferList{1, room}, false};
}

void close_output(pw_buffer* b, std::uint32_t n, std::uint32_t channels, const CycleOutput& output,
                  const float* store) noexcept {
    if (!b || !b->buffer) return;
    // The common stereo output: both planes in one pass, as far as both reach.
    std::uint32_t split = output.planes ? n : 0;
    if (!output.planes && channels == 2 && b->buffer->n_datas >= 2) {
        const Plane left = plane(b, 0, true), right = plane(b, 1, true);
        if (left.data && right.data) {
            split = std::min({n, left.count, right.count});
            deinterleave(store, split, left.data, right.data);
        }
    }
    for (std::uint32_t c = 0; c < channels && c < b->buffer->n_datas; ++c) {
        const Plane dst = plane(b, c, true);
        spa_data& d = b->buffer->datas[c];
        const std::uint32_t fits = dst.data ? std::min(n, dst.count) : 0u;
        for (std::uint32_t i = split; i < fits; ++i) dst.data[i] = store[static_cast<std::size_t>(i) * channels + c];
        if (d.chunk) {
            d.chunk->offset = 0;
            d.chunk->size = fits * static_cast<std::uint32_t>(sizeof(float));
            d.chunk->stride = sizeof(float);
            d.chunk->flags = 0;
        }
    }
}

}  // namespace korvel::audio
