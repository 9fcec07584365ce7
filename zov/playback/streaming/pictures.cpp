/*
 * Collects the artwork addresses found in the player's answers and hands out pictures for those
 * addresses alone. note() walks an answer and feeds remember(); get() turns away an address that
 * isn't remembered, then serves a kept picture or fetches one, and sniff() settles its type from
 * the bytes. The lists, the byte total and the count of running fetches share one lock, which
 * get() lets go while it fetches.
 */
#include "zov/playback/streaming/pictures.h"

#include <algorithm>
#include <chrono>

#include "base/json.h"

namespace zov::streaming {

namespace json = korvel::json;

namespace {

bool web_address(std::string_view address) {
    return address.starts_with("https://") || address.starts_with("http://");
}

// The artwork of an item or a page, when it is one.
const std::string* artwork_of(const json::Value& v) {
    if (!v.is_object()) return nullptr;
    const json::Value* art = json::find(v, "artwork");
    return art != nullptr && art->is_string() ? &art->get_ref<const std::string&>() : nullptr;
}

}  // namespace

Pictures::Pictures(Fetch fetch) : fetch_(std::move(fetch)) {
    if (!fetch_) {
        fetch_ = [](std::string_view address) {
            import::Agent agent;
            agent.time_limit = std::chrono::milliseconds(10'000);
            return import::fetch(address, kMaxBytes, agent);
        };
    }
}

void Pictures::remember(const std::string& address) {
    if (address.size() > kMaxAddress || !web_address(address)) return;
    // An address seen before keeps its old place in the order. Queued twice, its first copy would
    // on leaving erase it from known_ while the second was still waiting.
    if (!known_.insert(address).second) return;
    knownOrder_.push_back(address);
    while (knownOrder_.size() > kMostKnown) {
        known_.erase(knownOrder_.front());
        knownOrder_.pop_front();
    }
}

void Pictures::note(const json::Value& answer) {
    if (!answer.is_object()) return;
    std::lock_guard guard(lock_);
    if (const std::string* art = artwork_of(answer)) remember(*art);
    auto items = [&](const json::Value* list) {
        if (list == nullptr || !list->is_array()) return;
        for (const auto& item : *list)
            if (const std::string* art = artwork_of(item)) remember(*art);
    };
    if (const json::Value* sections = json::find(answer, "sections"); sections != nullptr && sections->is_array())
        for (const auto& section : *sections)
            if (section.is_object()) items(json::find(section, "items"));
    items(json::find(answer, "songs"));
    items(json::find(answer, "albums"));
}

// Takes no lock itself: the caller must hold lock_.
bool Pictures::known(const std::string& address) const { return known_.contains(address); }

std::string Pictures::sniff(std::string_view b) {
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return "image/png";
    // RIFF holds a size in bytes 4 to 7, so the format's name is read at 8. The length is tested
    // first because substr(8) throws on a shorter text.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
    return {};
}

std::variant<Picture, StatusText> Pictures::get(const std::string& address) {
    {
        std::lock_guard guard(lock_);
        // This comes before the look at kept_, so an address pushed out of known_ gets 404 even
        // while its picture is still kept.
        if (!known(address)) return StatusText{404, "that picture isn't one the computer's player gave"};
        auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const auto& k) { return k.first == address; });
        if (kept != kept_.end()) return kept->second;
        if (fetching_ >= kMostFetching) return StatusText{503, "busy fetching other pictures: try again"};
        ++fetching_;
    }
    auto fetched = fetch_(address);
    std::lock_guard guard(lock_);
    --fetching_;
    if (auto* failed = std::get_if<import::DownloadFailure>(&fetched))
        return StatusText{502, "the picture couldn't be fetched: " + failed->sentence};
    Picture picture;
    picture.bytes = std::move(std::get<import::Fetched>(fetched).body);
    picture.type = sniff(picture.bytes);
    // Whatever the reply calls itself, only a picture reaches the phone.
    if (picture.type.empty()) return StatusText{502, "the picture couldn't be fetched: it isn't a picture"};
    // Two threads can fetch the same address at once, as neither finds it kept. The later one
    // replaces the earlier here, so its bytes aren't counted twice.
    std::erase_if(kept_, [&](const auto& k) {
        if (k.first != address) return false;
        keptBytes_ -= k.second.bytes.size();
        return true;
    });
    kept_.emplace_back(address, picture);
    keptBytes_ += picture.bytes.size();
    // The oldest fetched goes first; being served from kept_ doesn't renew a picture. With 7.5 MiB
    // kept, a new one of 1 MiB makes 8.5, and the front is dropped until 8 or less remain.
    while (kept_.size() > kMostKept || keptBytes_ > kMostKeptBytes) {
        keptBytes_ -= kept_.front().second.bytes.size();
        kept_.pop_front();
    }
    return picture;
}

}  // namespace zov::streaming
