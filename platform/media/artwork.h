#pragma once
// Fetching a player's artwork from the address it gives: a local file ("file://"),
// inline data ("data:") or the web ("http://", "https://"). Every fetch is bounded in
// size and time, so a player can't make the adapter hang or fill memory.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace korvel::platform::media {

struct Image {
    std::string mime;   // "image/png", ...; "application/octet-stream" when unknown
    std::string bytes;
};

inline constexpr std::size_t kMaxArtworkBytes = 8 * 1024 * 1024;
inline constexpr std::chrono::seconds kArtworkTimeout{3};

// The image at `url`, or the reason it could not be had.
std::optional<Image> fetch_artwork(const std::string& url, std::string* why);

// The type an image's first bytes show (PNG, JPEG, GIF, WebP, BMP).
std::optional<std::string> sniff(const std::string& bytes);

}  // namespace korvel::platform::media
