/*
 * Serves what plays, its artwork, and the media commands, all resting on the service's reader,
 * which may be null. Artwork answers through the request itself because its body is an image,
 * while the other two return a Routed value.
 */
#include "zov/routes/now_playing.h"

#include "zov/now_playing/now_playing.h"

namespace zov {

namespace json = korvel::json;

Routed get_now_playing(NowPlayingService& now_playing, EngineService& engine, const Call&) {
    // The status guard is a temporary that lasts to the end of the full expression, so that lock
    // is still held while heard() runs.
    return NowPlayingService::heard(now_playing.now_playing_json(), engine.last_status.lock()->output_held);
}

void get_now_playing_artwork(NowPlayingService& now_playing, StreamCall call) {
    auto artwork = now_playing.reader ? now_playing.reader->artwork() : std::nullopt;
    if (!artwork) {
        respond(std::move(call.request), StatusText{404, "no artwork"});
        return;
    }
    request::Reply reply;
    reply.status = 200;
    // The same address serves each track's image in turn, so a stored copy could show the wrong
    // one; nosniff holds browsers to the stated type.
    reply.headers = {{"Content-Type", artwork->first}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    reply.body = std::move(artwork->second);
    std::move(call.request).respond(std::move(reply));
}

Routed post_media(NowPlayingService& now_playing, PlaybackService& playback, const Call& call) {
    auto command = parse<std::string>(call.body, [](const json::Value& body) {
        json::expect_object(body, "a media command");
        // A misspelt or extra key is refused by name, not ignored.
        for (auto it = body.begin(); it != body.end(); ++it)
            if (it.key() != "command") json::unknown_field(it.key(), {"command"});
        return json::to_string(json::need(body, "command"), "command");
    });
    if (auto* refusal = std::get_if<StatusText>(&command)) return *refusal;
    if (!now_playing.reader) return StatusText{503, "now playing is unavailable"};
    // The followed player wins; the one the reader reports is asked for just when there is none.
    std::optional<std::string> player = playback.followed_player();
    if (!player) player = now_playing.reader->state().player;
    if (auto refusal = now_playing.reader->send(std::get<std::string>(command), player))
        return StatusText{static_cast<std::uint16_t>(refusal->status), refusal->message};
    return json::Value::object();
}

}  // namespace zov
