#pragma once
// A phone browsing its own music: its library, recent items, recommendations and own
// playlists are fetched with the phone's own sign-in, not this computer's. The songs then
// play here with this computer's sign-in, so every song of such a page is looked up in
// this computer's catalogue first, and the ones it can't play are marked with a sentence
// saying why. Bounded: at most `kMostChecked` songs of a page are looked up (the service
// is asked a batch at a time); the rest stay as the phone's service gave them.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/player/music_service.h"
#include "app/runtime/task.h"
#include "app/secrets/phone_sign_ins.h"
#include "app/store/secret_store.h"
#include "app/wire/browse.h"
#include "app/wire/player_commands.h"

namespace korvel::app::PhoneBrowse {

inline constexpr std::size_t kMostChecked = 200;

// Whether the request addresses the phone's own account rather than the catalogue: its
// library lists and recommendations; "recent" on the library service ("apple") only; a
// "playlist" of the streaming service ("tidal") unless its id begins "sp.", of the library
// service when it begins "p."; a library album ("l.") or artist ("r.", "l.") of the
// library service.
bool ownsKind(const PlayerBrowse& request);

// The service as the phone's user knows it: "TIDAL", "Apple Music".
std::string title(const std::string& service);

// The playable songs of `service` on the page, in page order, each id once.
std::vector<std::string> songs(const BrowsePage& page, const std::string& service);
// Every playable song of `service` whose id isn't in `keep` marked unplayable with `why`
// (wherever it occurs); everything else as it was.
BrowsePage mark(BrowsePage page, const std::string& service, const std::set<std::string>& keep, const std::string& why);

// The page with the songs this computer's `computer` service can't play marked. This
// computer signed out: every candidate is marked so; another failure leaves the page
// as it is and logs one line. Never fails.
Task<BrowsePage> check(BrowsePage page, std::shared_ptr<MusicService> computer, std::string service,
                       std::function<void(const std::string&)> log);

// The phone's stored sign-in as a secret store of its service's tokens (key "tokens",
// and its account under "account"): a refreshed token is kept in the sign-in, a
// refused one is dropped from it.
std::shared_ptr<SecretStore> tokensOf(std::shared_ptr<PhoneItem> item);

}  // namespace korvel::app::PhoneBrowse
