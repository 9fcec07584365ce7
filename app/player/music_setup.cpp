#include "app/player/music_setup.h"

#include <fstream>
#include <system_error>

#include "app/client/loopback_host.h"
#include "app/player/tidal_auth.h"
#include "base/json.h"

namespace korvel::app {

namespace {


// A name of letters, digits, "_", "-" and "." of at most `most` characters.
bool plainName(const std::string& text, std::size_t most) {
    if (text.empty() || text.size() > most) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

std::string textIn(const json::Value& object, const char* key, const std::string& where) {
    const json::Value* v = korvel::json::find(object, key);
    if (v == nullptr || !v->is_string()) throw std::runtime_error(where + " has no \"" + key + "\" text");
    return v->get<std::string>();
}

QUrl addressIn(const json::Value& object, const char* key) {
    const std::string text = textIn(object, key, "\"tidal\"");
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const std::string named = "\"tidal\".\"" + std::string(key) + "\"";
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
    if (const json::Value* id = korvel::json::find(tidal, "client_id"); id != nullptr && !id->is_null()) {
        out.clientID = textIn(tidal, "client_id", "\"tidal\"");
        if (!plainName(out.clientID, 200)) throw std::runtime_error("\"tidal\".\"client_id\" is not a client id");
    }
    return out;
}

}  // namespace

MusicSetup MusicSetup::parse(const std::string& text) {
    MusicSetup setup;
    try {
        const json::Value value = korvel::json::parse(text);
        if (!value.is_object()) throw std::runtime_error("it is not a JSON object");
        if (const json::Value* player = korvel::json::find(value, "player"); player != nullptr && !player->is_null()) {
            if (!player->is_string() || !plainName(player->get<std::string>(), 100))
                throw std::runtime_error("\"player\" is not a player's name");
            setup.player = player->get<std::string>();
        }
        if (const json::Value* tidal = korvel::json::find(value, "tidal"); tidal != nullptr && !tidal->is_null())
            setup.tidal = endpointsIn(*tidal);
        else
            setup.note = "TIDAL isn't set up in the music services file";
    } catch (const std::exception& e) {
        return MusicSetup{std::nullopt, std::nullopt, std::string("the music services file doesn't read: ") + e.what()};
    }
    return setup;
}

MusicSetup MusicSetup::read(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return MusicSetup{std::nullopt, std::nullopt, "TIDAL isn't set up: there's no " + path.string()};
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxBytes)
        return MusicSetup{std::nullopt, std::nullopt,
                          "the music services file " + path.string() + " is " + (ec ? "unreadable" : "too big")};
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size())))
        return MusicSetup{std::nullopt, std::nullopt, "the music services file " + path.string() + " is unreadable"};
    return parse(text);
}

std::map<std::string, std::shared_ptr<MusicService>> MusicSetup::services(Transport transport,
                                                                          std::shared_ptr<SecretStore> tokens,
                                                                          DesktopPlayer::Connect bus, Executor& main) const {
    std::map<std::string, std::shared_ptr<MusicService>> out;
    if (!tidal) return out;
    auto catalogue = std::make_shared<WebCatalogue>(*tidal, std::move(transport), std::move(tokens), main);
    catalogue->playWith(std::make_shared<DesktopPlayer>(main, std::move(bus), player));
    out["tidal"] = std::move(catalogue);
    return out;
}

}  // namespace korvel::app
