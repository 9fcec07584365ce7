/*
 * Turns a status into log text by trying two independent lookups: a phrase for codes it knows, and
 * the code itself as quoted characters or a decimal number. The number is used when the characters
 * don't all print, so the result still identifies the code when no phrase exists.
 */
#include "platform/audio/status_words.h"

#include <cstdint>

namespace korvel::audio {

namespace {

// The code's four characters when each is printable, else none.
std::string four_characters(Status status) {
    const auto bits = static_cast<std::uint32_t>(status);
    std::string code;
    // Takes the highest byte first, so 0x6e6f7065 reads "nope".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((bits >> shift) & 0xff);
        // One unprintable byte rejects the whole code: -1 is four 0xff bytes, so it is shown as
        // "-1".
        if (c < 32 || c > 126) return "";
        code += c;
    }
    return code;
}

const char* meaning(Status status) {
    switch (status) {
        case status::ok: return "no error";
        case status::param: return "a value was of the wrong size or out of range";
        case status::bad_device: return "the device is gone, or isn't a device";
        case status::unknown_property: return "the object has no such property";
        case status::bad_object: return "the audio server has no such object (any more)";
        case status::illegal_operation: return "the audio server doesn't allow it";
        case status::unsupported_format: return "the device doesn't offer that format";
        case status::unspecified: return "the audio server failed without saying why";
        case status::rate_not_taken: return "the device played on at the rate it had";
        // Null makes the caller fall back to the bare code.
        default: return nullptr;
    }
}

}  // namespace

std::string status_words(Status status) {
    const std::string code = four_characters(status);
    const std::string shown = code.empty() ? std::to_string(status) : "'" + code + "'";
    if (const char* words = meaning(status)) return std::string(words) + " (" + shown + ")";
    return "the audio server answered " + shown;
}

}  // namespace korvel::audio
