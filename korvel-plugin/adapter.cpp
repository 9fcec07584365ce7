/*
 * Implements the parts of the adapter that do not depend on the plugin type, which the header's
 * templates call. A request must pass valid_utf8 before trim_unicode_space sees it, because the
 * trimming code takes sequence lengths from lead bytes without checking them. Failures reach
 * status_text by two routes: build failures as text in mutex-guarded FaultSlots, and tick
 * exceptions through the lock-free Panicked, which become text only when a status is asked for.
 * Replies leave through hand_out and must come back to free_reply with the length it wrote.
 */
#include "korvel-plugin/adapter.h"

#include <cstdlib>
#include <cstring>

namespace korvel_plugin {

std::string json_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the `< 0x20`
        // test below; the unsigned copy prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20) {
            out += "\\u00";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string message(const std::exception_ptr& payload) {
    if (!payload) return "no message";
    try {
        // An exception_ptr does not expose its object, so it is rethrown here and sorted by the
        // handlers.
        std::rethrow_exception(payload);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* text) {
        // A null `const char*` can be thrown too, and building a std::string from it would be
        // undefined.
        return text ? text : "no message";
    } catch (const std::string& text) {
        return text;
    } catch (...) {
        return "no message";
    }
}

void Panicked::offer(std::exception_ptr payload) noexcept {
    int expected = 0;
    // Only the first caller moves 0 to 1; later ones return and their payload is dropped, without
    // waiting.
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    payload_ = std::move(payload);
    // The release store publishes payload_ to a reader that sees 2 with its acquire load.
    state_.store(2, std::memory_order_release);
}

std::optional<std::string> Panicked::message() const {
    // State 1 also reads as no message, since payload_ may be half written. State 2 is final, so
    // payload_ needs no lock.
    if (state_.load(std::memory_order_acquire) != 2) return std::nullopt;
    return korvel_plugin::message(payload_);
}

void FaultSlot::set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

void FaultSlot::clear() {
    std::lock_guard lock(mutex_);
    text_.reset();
}

std::optional<std::string> FaultSlot::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

namespace detail {

bool valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t min;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // Written as a subtraction because i < n holds here, so it cannot wrap; it keeps the loop
        // below inside the buffer.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms, values past U+10FFFF and surrogates. C0 AF decodes to 0x2F,
        // below the two-byte minimum 0x80, so it fails.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

namespace {

bool unicode_space(std::uint32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Length of the sequence that starts with lead byte c (valid UTF-8 assumed).
std::size_t sequence_length(unsigned char c) noexcept {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    return 4;
}

std::uint32_t decode(const unsigned char* p, std::size_t len) noexcept {
    // Indexed by sequence length. E3 80 80 has length 3: 0xE3 & 0x0F is 3, and two shifts by 6
    // bits give 0x3000.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t cp = p[0] & kLeadMask[len];
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    return cp;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const std::size_t len = sequence_length(p[begin]);
        if (!unicode_space(decode(p + begin, len))) break;
        begin += len;
    }
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte, so the last character is decoded
        // whole.
        std::size_t start = end - 1;
        while (start > begin && (p[start] & 0xC0) == 0x80) --start;
        if (!unicode_space(decode(p + start, end - start))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string status_text(const std::optional<std::string>& own_fault, const FaultSlot& stage_fault,
                        const FaultSlot& bands_fault, const Panicked& panicked,
                        const std::optional<std::string>& stage_preparation) {
    std::string faults;
    // Kept apart from faults.empty() because a fault that is present but empty still counts as
    // one.
    bool any_fault = false;
    // The order fixes the joined text: own fault, stage, bands. get() returns copies, so no slot
    // stays locked while the reply is built.
    for (const auto& fault : {own_fault, stage_fault.get(), bands_fault.get()}) {
        if (!fault) continue;
        if (any_fault) faults += "; ";
        faults += *fault;
        any_fault = true;
    }
    std::string out = "{";
    if (any_fault) out += R"("fault":)" + json_string(faults);
    bool any = any_fault;
    if (auto panic = panicked.message()) {
        if (any) out += ",";
        out += R"("panicked":)" + json_string(*panic);
        any = true;
    }
    if (stage_preparation) {
        if (any) out += ",";
        out += R"("stage_preparation":)" + json_string(*stage_preparation);
    }
    out += "}";
    return out;
}

namespace {
// What a reply of length 0 points at: non-null, owning nothing.
std::uint8_t empty_reply;
}  // namespace

std::uint8_t* hand_out(std::string_view answer, std::uint64_t* reply_len) noexcept {
    if (answer.empty()) {
        *reply_len = 0;
        return &empty_reply;
    }
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(answer.size()));
    // The entry is noexcept and its reply has no form for failed memory, so the process ends.
    if (buffer == nullptr) std::abort();
    std::memcpy(buffer, answer.data(), answer.size());
    *reply_len = answer.size();
    return buffer;
}

void free_reply(std::uint8_t* reply, std::uint64_t reply_len) noexcept {
    // Length 0 means the pointer is the static byte from hand_out, which free() must not receive.
    if (reply_len == 0) return;
    std::free(reply);
}

void report_stage_panic(const char* id, const std::string& fault) noexcept {
    std::fprintf(stderr, "plugin %s: %s; it processes nothing\n", id ? id : "", fault.c_str());
}

}  // namespace detail
}  // namespace korvel_plugin
