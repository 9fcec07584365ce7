// The microphone ring under ThreadSanitizer: one writer thread, one reader thread,
// many wraps of a small ring. Built with -fsanitize=thread together with the ring's own
// source, so a missing acquire or release between the slots and the counters is
// reported as a data race; the reader also checks that every sample arrives once, in
// order. Exit status 0 only when all arrived intact.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/measurement/mic_mailbox.h"

namespace {

constexpr std::uint64_t kTotal = 400'000, kBlock = 32, kCapacity = 256;

float sampleAt(std::uint64_t n) { return static_cast<float>(n % 4096) * 1e-5f; }

}  // namespace

int main() {
    mic_mailbox* box = mic_mailbox_create(kCapacity);
    if (!box) return 2;
    std::atomic<std::uint64_t> taken{0};
    std::thread writer([&] {
        std::vector<float> block(kBlock);
        for (std::uint64_t sent = 0; sent < kTotal; sent += kBlock) {
            // Push only what fits, judged from the reader's published progress.
            while (sent + kBlock - taken.load(std::memory_order_acquire) > kCapacity) {
                if (mic_mailbox_failed(box)) return;
                std::this_thread::yield();
            }
            for (std::uint64_t i = 0; i < kBlock; ++i) block[i] = sampleAt(sent + i);
            mic_mailbox_push(box, block.data(), kBlock);
        }
    });
    std::vector<float> chunk(kCapacity);
    std::uint64_t got = 0;
    bool ordered = true;
    while (got < kTotal && !mic_mailbox_failed(box)) {
        const std::uint64_t n = mic_mailbox_read(box, chunk.data(), chunk.size());
        for (std::uint64_t i = 0; i < n; ++i) ordered = ordered && chunk[i] == sampleAt(got + i);
        got += n;
        taken.store(got, std::memory_order_release);
    }
    writer.join();
    const bool failed = mic_mailbox_failed(box);
    mic_mailbox_free(box);
    std::printf("%llu samples, %s, %s\n", static_cast<unsigned long long>(got), ordered ? "in order" : "out of order",
                failed ? "failed" : "working");
    return got == kTotal && ordered && !failed ? 0 : 1;
}
