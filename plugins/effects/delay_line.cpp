/*
 * Owns one zeroed, 64-byte aligned array, which a move hands over, leaving the source empty.
 */
#include "plugins/effects/delay_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace korvel_effects {

DelayLine::DelayLine(std::size_t count) : size_(std::max<std::size_t>(count, 1)) {
    // aligned_alloc wants a size that is a multiple of the alignment: 257 values take 4112 bytes,
    // rounded up to 4160. The zeroing below covers the padding too.
    const std::size_t bytes = (sizeof(std::complex<double>) * size_ + 63) / 64 * 64;
    data_ = static_cast<std::complex<double>*>(std::aligned_alloc(64, bytes));
    if (data_ == nullptr) throw std::bad_alloc();
    std::memset(static_cast<void*>(data_), 0, bytes);
}

DelayLine::~DelayLine() { std::free(data_); }

DelayLine::DelayLine(DelayLine&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

DelayLine& DelayLine::operator=(DelayLine&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace korvel_effects
