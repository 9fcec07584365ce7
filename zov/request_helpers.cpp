/*
 * Holds the store-side decisions and input decoding that routes share. Bad input is reported in
 * two ways: unescape returns none, while read_rename_body throws json::Error for its caller to
 * turn into an answer. The store is only read here; merge_patch changes the settings object it is
 * handed.
 */
#include "zov/request_helpers.h"

#include "zov/utf8.h"

namespace zov {

bool plays_on(const Store& store, const std::optional<std::string>& output_uid, std::string_view plugin_id) {
    if (output_uid) {
        // An output without a recorded kind skips both gates, leaving only the bypass check.
        if (auto kind = store.output_kind(*output_uid)) {
            if (*kind == OutputKind::Headphones && plugin_id == "widener") return false;
            if (*kind == OutputKind::Speakers && plugin_id == "crossfeed") return false;
        }
    }
    return !store.hosting(plugin_id, "bypass");
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" passes.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_digit(text[i + 1]);
        int lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded bytes are not scanned again, so "%2541"
        // yields "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked only once all is decoded, because one character may span several escapes, as in
    // "%C3%A9".
    if (!utf8::valid(out)) return std::nullopt;
    return out;
}

void merge_patch(json::Value& settings, json::Value patch) {
    // The reader gives objects their members in ascending byte order; a patch built by
    // hand is sorted so the members apply in that order too.
    json::sort_keys(patch);
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().is_null())
            settings.erase(it.key());
        else
            settings[it.key()] = std::move(it.value());
    }
}

SeenStore::SeenStore(const Store& store, bool from_phone) : store_(&store) {
    // The copy is made only when there is a draft to hide. Otherwise the view points at the
    // caller's store, which must outlive it; a copy does not follow later changes.
    if (from_phone && store.draft) {
        copy_.emplace(store);
        copy_->draft.reset();
    }
}

std::string read_rename_body(std::string_view bytes) {
    json::Value value = json::parse(bytes);
    if (value.is_array()) {
        if (value.size() != 1)
            throw json::Error("invalid length " + std::to_string(value.size()) + ", expected struct Rename with 1 element");
        return json::to_string(value[0], "name");
    }
    json::expect_object(value, "struct Rename");
    // Unknown members are refused before the name is looked up, so {"nme": "x"} reports the
    // unknown field, not a missing one.
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it.key() != "name") throw json::Error("unknown field `" + it.key() + "`, expected `name`");
    return json::to_string(json::need(value, "name"), "name");
}

}  // namespace zov
