/*
 * Each byte becomes two characters, high half first, so byte 0x0a reads "0a" and 16 bytes give 32
 * characters.
 */
#include "zov/support/random_hex.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zov::remote {

std::string random_hex(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t done = 0; done < n;) {
        // getentropy refuses more than 256 bytes at a time.
        std::size_t chunk = std::min<std::size_t>(256, n - done);
        // `done` moves on only after a whole chunk: for n = 600 the chunks are 256, 256 and 88.
        if (getentropy(bytes.data() + done, chunk) != 0)
            throw std::runtime_error(std::string("getentropy: ") + std::strerror(errno));
        done += chunk;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * n);
    for (unsigned char b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xf]);
    }
    return text;
}

}  // namespace zov::remote
