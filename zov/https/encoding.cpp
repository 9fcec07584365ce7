/*
 * Converts bytes to and from unpadded base64url, writes lower-case hex, and looks up headers by
 * name. Case folding touches only A to Z, so results don't depend on the locale.
 */
#include "zov/https/encoding.h"

#include <array>
#include <cstdint>

namespace zov::remote_tls {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    // "=" ends up here too, so unb64url refuses padded text.
    return -1;
}

}  // namespace

std::string b64url(std::string_view bytes) {
    std::string out;
    // The exact unpadded length, rounded up: 1 byte gives 2 characters, 2 give 3, 3 give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char byte : bytes) {
        // Old bits fall off the top harmlessly, because only the lowest count bits, at most 12,
        // are still needed.
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(kAlphabet[(bits >> count) & 63]);
        }
    }
    // Pads the leftover bits with zeros on the right: "M" (01001101) gives T from 010011, then 01
    // becomes 010000, which is Q.
    if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 63]);
    return out;
}

std::optional<std::string> unb64url(std::string_view text) {
    // One character beyond a multiple of four carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = sextet(c);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::optional<std::string> header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        // The first header with this name decides. If its value holds a control character other
        // than tab, or a non-ASCII byte, the result is the same as for a missing header, and later
        // duplicates aren't tried.
        if (!ascii_iequal(key, name)) continue;
        for (unsigned char c : value)
            if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    // Equal lengths are also what keeps b[i] in range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace zov::remote_tls
