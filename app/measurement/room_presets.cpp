#include "app/measurement/room_presets.h"

#include "app/client/path_segment.h"
#include "app/measurement/measurement_error.h"

namespace korvel::app {

namespace {

Task<void> deleteTrial(ZovClient client, std::string path) {
    try {
        co_await client.revisioned<std::optional<EmptyReply>>("DELETE", path);
    } catch (...) {
    }
}

}  // namespace

std::string RoomPresets::note(const std::string& outputName, const std::string& date) {
    return "Room correction for " + outputName + ", measured " + date + ".";
}

std::string RoomPresets::trialPath(const std::string& uid) { return "/outputs/" + pathSegment(uid) + "/trial-correction"; }

// The requests' paths and bodies are named locals: a temporary in a co_await expression
// is destroyed twice by this compiler (a double free).
Task<void> RoomPresets::trial(std::vector<Band> bands, std::string uid) const {
    const std::string path = trialPath(uid);
    Trial body{true, 0, std::move(bands)};
    co_await client.revisioned<EmptyReply, Trial>("POST", path, std::move(body));
}

Task<void> RoomPresets::endTrial(std::string uid) const {
    std::string path;
    try {
        path = trialPath(uid);
    } catch (...) {
        co_return;
    }
    // A job of its own, which a cancelled caller does not cancel: the trial is always
    // asked to end. The caller waits for it unless it is cancelled itself. The awaited
    // operation is a named local: a temporary one is destroyed twice by this compiler
    // when its wait ends in an exception caught here (a double free).
    ZovClient c = client;
    Async<void> ending([c, path](Completion<void> done, Executor& executor) -> Async<void>::Abort {
        spawn(executor, [](ZovClient c, std::string p, Completion<void> d) -> Task<void> {
            co_await deleteTrial(std::move(c), std::move(p));
            d.resolve();
        }(c, path, done));
        return {};
    });
    try {
        co_await ending;
    } catch (const Cancelled&) {
    }
}

Task<Preset> RoomPresets::save(Preset preset, std::string id) const {
    Save body{std::move(id), preset.name, "parametric", true, 0, preset.description.value_or(""), preset.bands, false};
    auto reply = co_await client.revisioned<Preset, Save>("POST", "/presets", std::move(body));
    co_return reply.reply;
}

Task<std::optional<Preset>> RoomPresets::stored(std::string id) const {
    auto reply = co_await client.revisioned<std::vector<Preset>>("GET", "/presets");
    for (Preset& p : reply.reply)
        if (p.id == id) co_return std::move(p);
    co_return std::nullopt;
}

Task<OutputProfile> RoomPresets::accept(Preset preset, OutputProfile output, RoomConfidence confidence, bool confirmed,
                                        bool oneClick) const {
    if (!confirmed || output.kind != OutputKind::speakers || (oneClick && (!confidence.verified || confidence.score < 50)))
        throw MeasurementError(MeasurementError::Kind::notConfirmed);
    const std::string path = "/outputs/" + pathSegment(output.uid);
    OutputRequest body = OutputRequest::setCorrection(preset.id);
    auto reply = co_await client.revisioned<OutputProfile, OutputRequest>("POST", path, std::move(body));
    co_return reply.reply;
}

}  // namespace korvel::app
