#pragma once
// One music catalogue as the link resolver sees it: a search, a look-up by kind and id in
// this computer's region, the same look-up in another region (an Apple Music link's
// storefront; nothing where the service has no such look-up), a song by its recording's
// ISRC, this computer's region
// code for the "why" sentences, and the gate its searches and look-ups pass. Copies share
// the gate.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/player/links/link_gate.h"
#include "app/runtime/task.h"
#include "app/system/music_link.h"
#include "app/wire/browse.h"

namespace korvel::app {

struct LinkCatalog {
    std::function<Task<BrowsePage>(std::string query)> search;
    std::function<Task<std::optional<BrowseItem>>(MusicLink::Kind, std::string id)> item;
    std::function<Task<std::optional<BrowseItem>>(MusicLink::Kind, std::string id, std::string storefront)> elsewhere =
        [](MusicLink::Kind, std::string, std::string) -> Task<std::optional<BrowseItem>> { co_return std::nullopt; };
    // Upper case ("US", "NO"); none until the account's region is known. Never fails.
    std::function<Task<std::optional<std::string>>()> region = []() -> Task<std::optional<std::string>> {
        co_return std::nullopt;
    };
    // A song by its recording's ISRC, a playable one first; none where the service has no
    // such look-up. The resolver passes it, the look-ups by id and the searches through
    // the gate alike.
    std::function<Task<std::optional<BrowseItem>>(std::string isrc)> recording =
        [](std::string) -> Task<std::optional<BrowseItem>> { co_return std::nullopt; };
    std::shared_ptr<LinkGate> gate;

    // The gates' bounds: the library's catalogue takes 4 searches at once, unpaced; the
    // streaming service's 2 at once, 8 back to back and then one every 0.45 s.
    static std::shared_ptr<LinkGate> libraryGate() { return std::make_shared<LinkGate>(4, 1, Executor::Duration::zero()); }
    static std::shared_ptr<LinkGate> streamingGate() {
        return std::make_shared<LinkGate>(2, 8, std::chrono::milliseconds(450));
    }
};

}  // namespace korvel::app
