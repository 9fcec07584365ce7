/*
 * Names impulse response copies by their content and instantiates the JSON coding of the plugin
 * settings.
 */
#include "app/wire/sound_plugins.h"

#include <openssl/sha.h>

#include "app/json/coding.h"

namespace korvel::app {

std::string hexText(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high half goes first: 0xa7 becomes "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string impulseFileName(std::span<const std::uint8_t> content) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(content.data(), content.size(), digest);
    // The digest is 32 bytes, so the name has 68 characters whatever the content's length.
    return hexText(digest) + ".wav";
}

}  // namespace korvel::app

namespace korvel::app::json {

template struct RecordCoding<Toggled>;
template struct RecordCoding<CrossfeedSettings>;
template struct RecordCoding<WidenerSettings>;
template struct RecordCoding<ConvolverSettings>;

}  // namespace korvel::app::json
