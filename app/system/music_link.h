#pragma once
// A music link pasted on a phone: which service it belongs to (Spotify, Apple Music,
// TIDAL), what it names (song, album, artist, playlist) and its id, or a Spotify short
// link's code, which names nothing until its page is read. Parsing works on the text
// alone and never touches the network. `LinkError` is what the link resolver fails
// with, each case with its sentence for the phone's user.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace korvel::app {

struct MusicLink {
    enum class Kind { song, album, artist, playlist };
    struct Spotify {
        Kind kind;
        std::string id;  // 22 characters, as written (case matters)
        bool operator==(const Spotify&) const = default;
    };
    struct SpotifyShort {
        std::string code;
        bool operator==(const SpotifyShort&) const = default;
    };
    struct Apple {
        Kind kind;
        std::string id;
        std::optional<std::string> storefront;  // two letters, lower case
        bool operator==(const Apple&) const = default;
    };
    struct Tidal {
        Kind kind;
        std::string id;
        bool operator==(const Tidal&) const = default;
    };
    std::variant<Spotify, SpotifyShort, Apple, Tidal> link;
    bool operator==(const MusicLink&) const = default;

    // The link in the pasted text; throws `LinkError` (not music, or a library playlist).
    static MusicLink parse(std::string_view text);
    // Words for log lines, without the id: "Spotify song", "Spotify short link".
    std::string described() const;

    static std::string_view name(Kind kind);
    static std::optional<Kind> kind(std::string_view name);
    static bool isSpotifyID(std::string_view text);
    static bool isApplePlaylistID(std::string_view text);
    static bool isTidalPlaylistID(std::string_view text);
    // 1 to 20 ASCII digits: the Apple Music and TIDAL catalogues' ids.
    static bool isCatalogID(std::string_view text);
};

struct LinkError : std::runtime_error {
    enum class Case { notOnMac, notMusic, unreadable, unreadablePlaylist, libraryPlaylist, notFound, busy };
    explicit LinkError(Case which, std::string service = {});
    Case which;
    std::string service;  // for `notOnMac`
    bool operator==(const LinkError& other) const {
        return which == other.which && (which != Case::notOnMac || service == other.service);
    }
    // The sentence for the phone's user.
    static std::string sentence(Case which, const std::string& service);
};

}  // namespace korvel::app
