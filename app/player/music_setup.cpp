/*
 * Turns the music services file into a setup, and the setup into services that can play. read
 * checks the size and hands the text to parse, whose helpers throw at the first bad value; parse
 * catches that and returns an empty setup with the reason in its note. services gives each service
 * a BrowserPlayer of its own. throughEffects builds them behind the gates, then ties Apple Music
 * into the effects table.
 */
#include "app/player/music_setup.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "app/client/loopback_host.h"
#include "app/player/apple/apple_calls.h"
#include "app/player/apple/apple_through_effects.h"
#include "app/player/music_gates.h"
#include "app/player/tidal_auth.h"
#include "base/json.h"

namespace korvel::app {

namespace {


// A name of letters, digits, "_", "-" and "." of at most `most` characters.
bool plainName(const std::string& text, std::size_t most) {
    // An empty name fails, so a client_id of "" is refused rather than standing for the default.
    if (text.empty() || text.size() > most) return false;
    // The cast matters: std::isalnum is undefined for a negative char, which a byte of UTF-8 text
    // can be.
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

// Missing, null and non-text values all throw here, with where naming the section; an empty text
// gets through, so callers check the content.
std::string textIn(const json::Value& object, const char* key, const std::string& where) {
    const json::Value* v = korvel::json::find(object, key);
    if (v == nullptr || !v->is_string()) throw std::runtime_error(where + " has no \"" + key + "\" text");
    return v->get<std::string>();
}

QUrl addressIn(const json::Value& object, const char* key, const std::string& service = "tidal") {
    const std::string text = textIn(object, key, "\"" + service + "\"");
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const std::string named = "\"" + service + "\".\"" + std::string(key) + "\"";
    if (text.size() > 2048 || !url.isValid() || url.isRelative() || url.host().isEmpty())
        throw std::runtime_error(named + " is not an absolute address");
    if (!url.userInfo().isEmpty() || url.hasFragment()) throw std::runtime_error(named + " carries a user or a fragment");
    if (url.scheme() != "https" && !(url.scheme() == "http" && isLoopbackHost(url.host())))
        throw std::runtime_error(named + " is not https (plain http is allowed only on this machine's loopback)");
    return url;
}

WebCatalogue::Endpoints endpointsIn(const json::Value& tidal) {
    if (!tidal.is_object()) throw std::runtime_error("\"tidal\" is not an object");
    WebCatalogue::Endpoints out;
    out.api = addressIn(tidal, "api");
    if (out.api.hasQuery()) throw std::runtime_error("\"tidal\".\"api\" must carry no query");
    out.authorize = addressIn(tidal, "authorize");
    out.token = addressIn(tidal, "token");
    out.clientID = TidalAuth::kClientID;
    // An explicit null counts as absent, so the built-in id stays; any other value must be a plain
    // name of 1 to 200 characters.
    if (const json::Value* id = korvel::json::find(tidal, "client_id"); id != nullptr && !id->is_null()) {
        out.clientID = textIn(tidal, "client_id", "\"tidal\"");
        if (!plainName(out.clientID, 200)) throw std::runtime_error("\"tidal\".\"client_id\" is not a client id");
    }
    if (const json::Value* web = korvel::json::find(tidal, "web"); web != nullptr && !web->is_null()) {
        out.web = addressIn(tidal, "web");
        if (out.web.hasQuery()) throw std::runtime_error("\"tidal\".\"web\" must carry no query");
    }
    return out;
}

AppleMusic::Setup appleIn(const json::Value& apple) {
    if (!apple.is_object()) throw std::runtime_error("\"apple\" is not an object");
    AppleMusic::Setup out;
    out.developerToken = textIn(apple, "developer_token", "\"apple\"");
    // A JSON Web Token: its three parts of base64url. What it says is never repeated.
    const bool token = !out.developerToken.empty() && out.developerToken.size() <= 4096 &&
                       std::all_of(out.developerToken.begin(), out.developerToken.end(), [](char c) {
                           // A space or line break picked up in pasting fails here, and the error
                           // doesn't repeat the token.
                           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
                       });
    if (!token) throw std::runtime_error("\"apple\".\"developer_token\" is not a developer token");
    if (const json::Value* v = korvel::json::find(apple, "storefront"); v != nullptr && !v->is_null()) {
        out.storefront = textIn(apple, "storefront", "\"apple\"");
        if (!AppleMusic::isStorefront(out.storefront)) throw std::runtime_error("\"apple\".\"storefront\" is not a storefront");
    }
    for (const char* key : {"api", "sign_in", "web"}) {
        const json::Value* v = korvel::json::find(apple, key);
        if (v == nullptr || v->is_null()) continue;
        QUrl url = addressIn(apple, key, "apple");
        if (url.hasQuery()) throw std::runtime_error("\"apple\".\"" + std::string(key) + "\" must carry no query");
        // A std::string, since == on two char pointers would compare addresses. sign_in is what
        // the choice below falls through to, so another key in the list would need an arm of its
        // own.
        const std::string named = key;
        (named == "api" ? out.api : named == "web" ? out.web : out.signIn) = url;
    }
    return out;
}

}  // namespace

MusicSetup MusicSetup::nothing(std::string note) {
    MusicSetup setup;
    setup.note = std::move(note);
    return setup;
}

MusicSetup MusicSetup::parse(const std::string& text) {
    MusicSetup setup;
    try {
        const json::Value value = korvel::json::parse(text);
        if (!value.is_object()) throw std::runtime_error("it is not a JSON object");
        if (const json::Value* apple = korvel::json::find(value, "apple"); apple != nullptr && !apple->is_null())
            setup.apple = appleIn(*apple);
        if (const json::Value* tidal = korvel::json::find(value, "tidal"); tidal != nullptr && !tidal->is_null())
            setup.tidal = endpointsIn(*tidal);
        else
            setup.note = "TIDAL isn't set up in the music services file";
    } catch (const std::exception& e) {
        return nothing(std::string("the music services file doesn't read: ") + e.what());
    }
    return setup;
}

MusicSetup MusicSetup::read(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return nothing("TIDAL isn't set up: there's no " + path.string());
    const auto size = std::filesystem::file_size(path, ec);
    // The cap comes before the buffer is made: 65536 bytes are read, 65537 refused. ec is tested
    // first because size holds no real length after an error.
    if (ec || size > kMaxBytes)
        return nothing("the music services file " + path.string() + " is " + (ec ? "unreadable" : "too big"));
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // Fails when the file couldn't be opened or has shrunk since its size was taken, so parse
    // never gets a text padded with zero bytes.
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size())))
        return nothing("the music services file " + path.string() + " is unreadable");
    return parse(text);
}

std::map<std::string, std::shared_ptr<MusicService>> MusicSetup::services(Transport transport,
                                                                          std::shared_ptr<SecretStore> tokens,
                                                                          BrowserPlayer::Connect bus,
                                                                          BrowserPlayer::Open open, Executor& main) const {
    std::map<std::string, std::shared_ptr<MusicService>> out;
    if (apple) {
        // transport is copied here, as are bus and open below, because the TIDAL part that follows
        // moves them away.
        auto music = std::make_shared<AppleMusic>(*apple, transport, main);
        music->playWith(std::make_shared<BrowserPlayer>(main, bus, open, BrowserPlayer::Site::apple(apple->web, apple->storefront)));
        out["apple"] = std::move(music);
    }
    if (!tidal) return out;
    auto catalogue = std::make_shared<WebCatalogue>(*tidal, std::move(transport), std::move(tokens), main);
    catalogue->playWith(std::make_shared<BrowserPlayer>(main, std::move(bus), std::move(open), tidal->web));
    out["tidal"] = std::move(catalogue);
    return out;
}

MusicSetup::Reached MusicSetup::throughEffects(LiveEffects effects, Transport transport, std::shared_ptr<SecretStore> tokens,
                                               BrowserPlayer::Connect bus, BrowserPlayer::Open open, Executor& main,
                                               MakeAccount account) const {
    // Both are gated once here and used twice, by the services and by the Apple launch below, so
    // services gets copies.
    bus = MusicGates::bus(effects, std::move(bus));
    open = MusicGates::open(effects, std::move(open));
    Reached out{services(MusicGates::transport(effects, std::move(transport)), std::move(tokens), bus, open, main), effects,
                nullptr, nullptr, nullptr};
    auto apple = out.services.find("apple");
    // Without Apple Music the table goes back as it came and the three pointers stay null.
    if (apple == out.services.end() || !this->apple) return out;
    AppleCalls calls;
    // Has to come before the map entry is replaced below, while the entry is still the AppleMusic
    // that services() put there.
    calls.music = out.apple = std::dynamic_pointer_cast<AppleMusic>(apple->second);
    calls.account = out.account = account ? account(out.apple) : nullptr;
    calls.launch = out.launch = std::make_shared<AppleWebPlayerLaunch>(main, bus, open, this->apple->web, this->apple->storefront);
    calls.developerToken = this->apple->developerToken;
    out.effects = calls.over(effects);
    // Users of the map now go through out.effects, whose Apple calls were given out.apple to
    // answer them.
    apple->second = std::make_shared<AppleThroughEffects>(out.apple, out.effects);
    return out;
}

}  // namespace korvel::app
