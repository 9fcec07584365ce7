#pragma once
// A stream buffer's planes, one per channel (F32P): read into the IO procedure's
// interleaved frames, and the procedure's output written into them, either straight
// (each plane handed to it as a mono buffer) or through an interleaved store. Data loop
// thread: no locks, no allocation.

#include <pipewire/stream.h>

#include <cstdint>

#include "platform/audio/types.h"

namespace korvel::audio {

// A plane of a buffer: its samples and how many of them hold sound (`output`: how many
// fit). A buffer is sized when it is negotiated; a later cycle may be longer than that
// (the graph's quantum grew after a driver change), and reading or writing past its end
// touches memory the server may have cut short.
struct Plane {
    float* data = nullptr;
    std::uint32_t count = 0;
};

Plane plane(const pw_buffer* b, std::uint32_t index, bool output) noexcept;

// Two planes of `n` samples into `n` interleaved stereo frames, the samples copied as
// they are. The planes and the frames never overlap.
void interleave(const float* __restrict left, const float* __restrict right, std::uint32_t n,
                float* __restrict frames) noexcept;

// Where an IO procedure writes a cycle of `n` frames of `channels` channels, zeroed: the
// buffer's planes themselves, a mono buffer each in `room` (space for `channels`), when
// each channel has a plane that holds all n; else one interleaved buffer over `store`
// (n x channels floats), copied into the planes afterwards.
struct CycleOutput {
    BufferList list;
    bool planes = false;  // the list is the planes
};
CycleOutput open_output(pw_buffer* b, std::uint32_t n, std::uint32_t channels, float* store, Buffer* room) noexcept;

// The written cycle into `b`: the store's frames copied into the planes as far as each
// holds (nothing to copy when the planes were handed), and every channel's chunk set to
// the samples its plane holds.
void close_output(pw_buffer* b, std::uint32_t n, std::uint32_t channels, const CycleOutput& output,
                  const float* store) noexcept;

}  // namespace korvel::audio
