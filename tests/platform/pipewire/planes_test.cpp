// A cycle's output on its way into a stream buffer's planes, on buffers laid out as
// PipeWire hands them: planes that hold the whole cycle are handed to the procedure
// themselves; planes cut short, missing or too few go through the interleaved store,
// and each gets what fits. Either way the procedure finds its output zeroed, every
// plane ends with its own channel's samples, and nothing is written past a plane's end.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "platform/audio/pipewire/planes.h"

namespace korvel::audio {
namespace {

constexpr float kUntouched = 9.0f;

// A buffer of planes of the given sizes in samples; a negative size is a plane with no
// memory.
struct Planes {
    std::vector<std::vector<float>> memory;
    std::vector<spa_chunk> chunks;
    std::vector<spa_data> datas;
    spa_buffer buffer{};
    pw_buffer pw{};
    explicit Planes(const std::vector<int>& sizes) : chunks(sizes.size()), datas(sizes.size()) {
        for (std::size_t c = 0; c < sizes.size(); ++c) {
            memory.emplace_back(sizes[c] > 0 ? sizes[c] : 0, kUntouched);
            datas[c].data = sizes[c] < 0 ? nullptr : memory[c].data();
            datas[c].maxsize = static_cast<std::uint32_t>(memory[c].size() * sizeof(float));
            datas[c].chunk = &chunks[c];
            chunks[c].size = 12345;  // stale, from the cycle before
        }
        buffer.n_datas = static_cast<std::uint32_t>(datas.size());
        buffer.datas = datas.data();
        pw.buffer = &buffer;
    }
};

float sample(std::uint32_t channel, std::uint32_t frame) { return 1.0f + static_cast<float>(channel) + frame / 4096.0f; }

// As a procedure writes: channel after channel across the list's buffers, frame by
// frame. Answers whether all it was handed came zeroed.
bool write(BufferList& list) {
    bool zeroed = true;
    std::uint32_t g = 0;
    for (std::uint32_t b = 0; b < list.count; ++b) {
        Buffer& out = list.buffers[b];
        const std::uint32_t frames = out.bytes / 4 / out.channels;
        for (std::uint32_t c = 0; c < out.channels; ++c, ++g)
            for (std::uint32_t f = 0; f < frames; ++f) {
                float& y = out.data[f * out.channels + c];
                zeroed = zeroed && std::bit_cast<std::uint32_t>(y) == 0;
                y = sample(g, f);
            }
    }
    return zeroed;
}

TEST(OutputPlanes, EachPlaneGetsItsChannelAsFarAsItHolds) {
    constexpr std::uint32_t n = 512;
    struct Row {
        const char* what;
        std::uint32_t channels;
        std::vector<int> sizes;
        bool handed;  // the planes themselves go to the procedure
    };
    const Row rows[] = {
        {"stereo, each plane a quantum and more", 2, {8192, 8192}, true},
        {"stereo, planes of exactly the cycle", 2, {n, n}, true},
        {"mono", 1, {8192}, true},
        {"three channels", 3, {n, 8192, n + 3}, true},
        {"a buffer with a plane more than the channels", 2, {n, n, n}, true},
        {"the left plane cut short", 2, {300, 8192}, false},
        {"the right plane cut short", 2, {8192, 7}, false},
        {"both cut short", 2, {100, 200}, false},
        {"three channels, the last cut short", 3, {n, n, 1}, false},
        {"a plane with no memory", 2, {8192, -1}, false},
        {"fewer planes than channels", 2, {8192}, false},
        {"no planes", 2, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Planes planes(row.sizes);
        std::vector<float> store(static_cast<std::size_t>(n) * row.channels, kUntouched);
        std::vector<Buffer> room(row.channels);
        const CycleOutput out = open_output(&planes.pw, n, row.channels, store.data(), room.data());
        EXPECT_EQ(out.planes, row.handed);
        BufferList list = out.list;
        EXPECT_EQ(list.count, row.handed ? row.channels : 1u);
        EXPECT_TRUE(write(list)) << "the output arrives zeroed";
        close_output(&planes.pw, n, row.channels, out, store.data());
        for (std::uint32_t c = 0; c < row.sizes.size(); ++c) {
            const std::vector<float>& p = planes.memory[c];
            if (c >= row.channels) {
                for (float y : p) ASSERT_EQ(y, kUntouched) << "plane " << c << ", of no channel";
                continue;
            }
            const std::uint32_t fits = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(p.size()));
            for (std::uint32_t f = 0; f < fits; ++f) ASSERT_EQ(p[f], sample(c, f)) << "plane " << c << " frame " << f;
            for (std::uint32_t f = fits; f < p.size(); ++f) ASSERT_EQ(p[f], kUntouched) << "plane " << c << " frame " << f;
            EXPECT_EQ(planes.chunks[c].size, fits * sizeof(float)) << "plane " << c;
            EXPECT_EQ(planes.chunks[c].offset, 0u);
            EXPECT_EQ(planes.chunks[c].stride, static_cast<std::int32_t>(sizeof(float)));
        }
    }
}

// A cycle with no buffer to write into still runs the procedure, on the store.
TEST(OutputPlanes, ACycleWithoutABufferWritesTheStore) {
    std::vector<float> store(2 * 64, kUntouched);
    Buffer room[2];
    const CycleOutput out = open_output(nullptr, 64, 2, store.data(), room);
    EXPECT_FALSE(out.planes);
    ASSERT_EQ(out.list.count, 1u);
    EXPECT_EQ(out.list.buffers[0].data, store.data());
    EXPECT_EQ(out.list.buffers[0].channels, 2u);
    EXPECT_EQ(out.list.buffers[0].bytes, 2 * 64 * sizeof(float));
    BufferList list = out.list;
    EXPECT_TRUE(write(list));
    close_output(nullptr, 64, 2, out, store.data());
}

}  // namespace
}  // namespace korvel::audio
