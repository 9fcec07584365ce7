#pragma once
// A Spotify short link names nothing by itself: its page is read (through the safe page
// fetch, so only the service's own hosts are ever asked), and the first of its final
// address and the first web player link in its body that is a Spotify link is the link
// it stands for.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/system/music_link.h"
#include "app/runtime/task.h"
#include "app/system/live_types.h"

namespace korvel::app {

using PageReader = std::function<Task<FetchedPage>(std::string url)>;

// The first Spotify web player link of a song, album, artist or playlist in `body`.
std::optional<std::string> spotifyLinkIn(std::string_view body);

// The Spotify link behind `code` at `base` ("https://spotify.link/" unless told); fails
// with `LinkError` unreadable when the page cannot be read or names no Spotify link, and
// with the `LinkError` the reader itself fails with.
Task<MusicLink> expandShortLink(MusicLink::SpotifyShort link, PageReader read,
                                std::string base = "https://spotify.link/");

}  // namespace korvel::app
