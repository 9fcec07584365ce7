#pragma once
// Requests to Apple Music's web API: the catalogue (under "/v1/catalog/{storefront}/")
// with this computer's developer token, and a user's own library (under "/v1/me/") with
// the user's Music-User-Token as well. Every path is made of segments, each escaped as
// one segment, so an id can't step elsewhere; query items go in ascending order of name.
// No redirect is followed; an answer past `kMaxAnswer` is refused. A refused request
// reads as the phone's sentence: not there (`MusicNotInCatalogue`), a user token
// refused (`MusicSignedOut`), the developer token refused, or busy. Neither token ever
// appears in a failure's text. Any thread; tasks resume on their awaiting executor.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "app/client/http.h"
#include "app/runtime/task.h"

namespace korvel::app {

class AppleAPI {
public:
    using Query = std::map<std::string, std::string>;
    static constexpr std::chrono::seconds kRequestTimeout{20};
    static constexpr std::size_t kMaxAnswer = 4u << 20;
    static constexpr const char* kDeveloperRefused =
        "Apple Music refused this computer's developer token. Check it in korvel's music services file.";
    static constexpr const char* kBusy = "Apple Music is busy. Try again in a moment.";
    static constexpr const char* kUserRefused = "Sign in to your Apple Music first.";
    // The user's own token refused (`MusicTokenRefused`).
    static constexpr const char* kTokenRefused = "Apple Music refused your sign-in. Sign in again.";
    // What the catalogue doesn't have (404).
    static constexpr const char* kNotFound = "Apple Music on this computer couldn't find that.";

    // `base`: the web API's address, its path empty or ending before "/v1".
    AppleAPI(QUrl base, std::string developerToken, Transport transport, std::optional<std::string> userToken = std::nullopt)
        : base_(std::move(base)),
          developerToken_(std::move(developerToken)),
          transport_(std::move(transport)),
          userToken_(std::move(userToken)) {}

    // Whether `id` may name an item of the web API: 1 to 100 ASCII letters, digits, ".",
    // "_" or "-", and not made of dots only.
    static bool isID(const std::string& id);
    // The address of `segments` under "/v1/" with `query`.
    QUrl address(const std::vector<std::string>& segments, const Query& query) const;
    // The answer's body to GET that address.
    Task<std::string> get(std::vector<std::string> segments, Query query) const;
    // The answer to GET that address whatever its status (0: no HTTP answer); a body past
    // the bound is refused as `get` refuses it.
    struct Answer {
        int status = 0;
        std::string body;
    };
    Task<Answer> answer(std::vector<std::string> segments, Query query) const;
    bool hasUser() const { return userToken_.has_value(); }

private:
    QUrl base_;
    std::string developerToken_;
    Transport transport_;
    std::optional<std::string> userToken_;
};

}  // namespace korvel::app
