/*
 * Sends the two requests that finish a session: the save, then the use of what was saved. A save
 * runs in the lane, keeps its result in saved_ and sets the note; useForOutput needs that result
 * and clears it once the output has taken it. Both wait on the daemon, so state read before an
 * await is checked again or copied.
 */
#include "app/store/domains/sweep_tune_result.h"

#include <QString>
#include <QUrl>

#include "app/store/domains/sweep_tune_lane.h"

namespace korvel::app {

const char* SweepTuneView::Result::savedNote() {
    return "Saved as a new preset, not yet in use. Exporting it: Includes the base correction, not the taste or other "
           "stages. Shelves to taste come afterwards, in the EQ or Tone. Rest your ears, then check it with familiar "
           "music before you use it.";
}

Task<SweepTuneSaved> SweepTuneResult::saveRequest(json::Value fixed) {
    const std::string method = "POST", path = "/sweep-tune/save";
    // Numbered when the request runs, replacing the 0 that owned puts in the body.
    fixed["sequence"] = session_.next();
    std::optional<json::Value> body = fixed;
    auto exchange = session_.client().revisioned<SweepTuneSaved, json::Value>(method, path, body);
    auto reply = co_await std::move(exchange);
    co_return std::move(reply.reply);
}

Task<OutputProfile> SweepTuneResult::useRequest(std::string path, json::Value body) {
    const std::string method = "POST";
    std::optional<json::Value> sent = body;
    auto exchange = session_.client().revisioned<OutputProfile, json::Value>(method, path, sent);
    auto reply = co_await std::move(exchange);
    co_return std::move(reply.reply);
}

Task<SweepTuneReply<SweepTuneSaved>> SweepTuneResult::save(Lane in) {
    using Saved = SweepTuneReply<SweepTuneSaved>;
    // Called outside the lane, save hands itself to admitSave and runs again with the lane it is
    // given; none back means the lane was taken.
    if (!session_.inLane(in)) {
        std::function<Task<Saved>(Lane)> again = [this](Lane lane) { return save(lane); };
        auto admitted = session_.admitSave(again);
        auto inner = co_await std::move(admitted);
        co_return inner ? *inner : Saved::discarded();
    }
    // Stopped before the save's body is built and sent.
    session_.stopRenewal();
    json::Value fixed;
    try {
        fixed = session_.owned(std::nullopt, true);
    } catch (...) {
        co_return Saved::failed(std::current_exception());
    }
    std::function<Task<SweepTuneSaved>()> saving = [this, fixed]() { return saveRequest(fixed); };
    auto sending =
        session_.sendSave(saving, in);
    auto reply = co_await std::move(sending);
    if (reply.isApplied()) {
        saved_ = *reply.value;
        session_.setNote(savedNote());
    } else if (reply.isFailed()) {
        session_.setNote(reply.errorText());
    }
    session_.changed();
    co_return reply;
}

Task<SweepTuneResult::Reply> SweepTuneResult::useForOutput(Lane in) {
    if (session_.view().needsUpdate() || !saved_) co_return Reply::discarded();
    // A copy, because another save may replace saved_ while the request is out.
    const SweepTuneSaved kept = *saved_;
    const std::string path =
        "/outputs/" + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(kept.device))).toStdString();
    json::Value body{{"correction", kept.preset}, {"expected_revision", kept.revision}, {"require_current", true}};
    std::function<Task<OutputProfile>()> using_ = [this, path, body]() { return useRequest(path, body); };
    auto sending =
        session_.sendUse(using_, in);
    auto reply = co_await std::move(sending);
    if (reply.isApplied()) {
        // Only the result that was sent is cleared; a newer save stays offered.
        if (saved_ && *saved_ == kept) {
            saved_.reset();
            session_.changed();
            co_return Reply::applied();
        }
        co_return Reply::discarded();
    }
    if (reply.isFailed()) co_return Reply::failed(reply.error);
    co_return Reply::discarded();
}

}  // namespace korvel::app
