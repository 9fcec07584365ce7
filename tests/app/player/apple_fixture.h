#pragma once
// Apple Music's web API as its published documents describe it, for the loopback
// stand-ins of the tests: resources ({"id", "type", "attributes", "relationships"}),
// documents ({"data", "next"}), search and charts answers ({"results": ...}), and a
// catalogue of the storefront "us" with a user's library, served under "apple/v1/" of an
// AccountService for the developer token `kDeveloper` (and, for the library, the user
// token `kUser`). Also what the phone sign-in page does with a user token: sealing it for
// the computer's one-time key, written with another library than the one under test.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/account/account_service.h"

namespace korvel::app::testing::apple {

using Json = nlohmann::json;

inline constexpr const char* kDeveloper = "eyJhbGciOiJFUzI1NiJ9.eyJpc3MiOiJ0ZWFtIn0.c2lnbmVk";
inline constexpr const char* kUser = "user-token-Aq1";

Json artwork(const std::string& name);
// A song's recording code (ISRC) in the stand-in: "USKV1" and its id's last seven digits.
std::string isrcOf(const std::string& id);
Json song(const std::string& id, const std::string& name, const std::string& album = "Record");
Json album(const std::string& id, const std::string& name, const std::string& released = "2019-05-17");
Json artist(const std::string& id, const std::string& name);
Json playlist(const std::string& id, const std::string& name, const std::string& curator);
// A document; one that continues names the next page.
Json document(const std::vector<Json>& data, const std::optional<std::string>& next = std::nullopt);
std::string query(const std::string& path, const std::string& key);

// The catalogue of "us": a search for anything finds two songs, the album "Record" (id
// 2001, 120 songs served 100 a page), the artist "Band" (3001: two albums, two top songs,
// no similar artists), the playlist "Mix" (pl.u-4Jomm) and the album "Endless" (2009)
// whose pages never end. The library of `kUser`: a song
// with its catalogue counterpart, one only in the library, and a next page.
void serveCatalogue(AccountService& service);

// The box sealing `token` for the computer's public key `k` and the sign-in `id`, as the
// page gives it back: {e, c}. Empty when Python's cryptography isn't here.
struct Sealed {
    std::string e;
    std::string c;
};
std::optional<Sealed> seal(const std::string& k, const std::string& id, const std::string& token);
// Whether the page's sealing can be had here.
bool canSeal();

}  // namespace korvel::app::testing::apple
