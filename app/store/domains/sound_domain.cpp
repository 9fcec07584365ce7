// The output, the tone, clipping and the response curves. An output change is one request
// of its own; a failed one reads the output back so the settings show what holds. The tone
// sender carries only the newest settings, and a daemon tone that comes while it sends is
// held until it runs dry. The curves are fetched one at a time, asks during a fetch folded
// into one more.
#include "app/store/domains/sound_domain.h"

#include <algorithm>
#include <array>
#include <limits>

#include "app/client/path_segment.h"
#include "app/runtime/lifetime.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/usage/analytics.h"

namespace korvel::app {

using Target = ReplyGate::Target;

namespace {
constexpr std::int64_t v120[] = {1, 2, 0};
constexpr std::int64_t v130[] = {1, 3, 0};

template <std::size_t N>
bool among(const std::array<ToneSettings::Field, N>& fields, ToneSettings::Field field) {
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}
}  // namespace

SoundDomain::SoundDomain(StoreShared& shared, Around around) : shared_(shared), around_(std::move(around)) {}

void SoundDomain::reconnected() {
    toneRevision_ = -1;
    outputRevision_ = -1;
    gainMovingSending_ = false;
    heldTone_.reset();
}

// The output.

void SoundDomain::adoptOutput(const OutputProfile& profile, std::optional<std::int64_t> revision) {
    outputCame(profile, revision);
}

void SoundDomain::outputCame(const std::optional<OutputProfile>& profile, std::optional<std::int64_t> revision) {
    if (revision) {
        if (outputRevision_ > *revision) return;
        outputRevision_ = *revision;
    }
    if (output_.peek() == profile) return;
    output_.set(profile);
    fetchPluginCurves();
}

void SoundDomain::setOutput(OutputRequest change, std::function<void()> done) {
    const auto& current = output_.peek();
    if (!current) {
        if (done) done();
        return;
    }
    const std::string uid = current->uid;
    auto body = [](SoundDomain* domain, std::string uid, OutputRequest change,
                   std::function<void()> done) -> Task<void> {
        ReplyGate& gate = domain->shared_.replyGate();
        auto ticket = gate.take(std::nullopt, Target::output(uid), true);
        std::exception_ptr failure;
        std::optional<Task<Revisioned<OutputProfile>>> request;
        try {
            // A uid no path can carry fails the change; `done` still runs below.
            request.emplace(domain->shared_.client().revisioned<OutputProfile, OutputRequest>(
                "POST", "/outputs/" + pathSegment(uid), change));
        } catch (...) {
            failure = std::current_exception();
        }
        if (request) {
            try {
                auto reply = co_await std::move(*request);
                if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply)
                    domain->adoptOutput(reply.reply, reply.revision);
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure && request) {
            // The profile as the daemon has it now, so the settings show what holds.
            auto again = gate.take(std::nullopt, Target::output(uid));
            auto reread = domain->shared_.client().revisioned<Outputs>("GET", "/outputs");
            try {
                auto listed = co_await std::move(reread);
                for (const OutputProfile& p : listed.reply.outputs) {
                    if (p.uid != uid) continue;
                    if (gate.verdict(again, false) == ReplyGate::Verdict::apply) domain->adoptOutput(p, listed.revision);
                    break;
                }
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
            }
        }
        if (done) done();
        if (failure) std::rethrow_exception(failure);
    };
    shared_.perform(AnalyticsAction::advanced, [=, this]() -> Task<void> { return body(this, uid, change, done); });
}

std::optional<GainMovingToggle> SoundDomain::gainMovingToggle() {
    const auto& o = output_.get();
    if (!o) return std::nullopt;
    return o->gainMovingToggle(around_.volume ? around_.volume() : std::nullopt);
}

void SoundDomain::setGainMoving(bool on) {
    if (on && around_.windows.tipShownNow("NEW-02")) around_.windows.tipActed("NEW-02");
    const auto toggle = gainMovingToggle();
    if (!toggle || toggle->ineligible) return;
    // A click while a switch is sent is ignored, not queued.
    if (gainMovingSending_) return;
    gainMovingSending_ = true;
    const ReplyGate::Ticket ticket = shared_.replyGate().take(std::nullopt);
    setOutput(OutputRequest::setGainMoving(on), [this, alive = shared_.alive(), ticket] {
        // After a reconnection the store cleared the flag, and a newer switch may own it.
        if (*alive && shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply)
            gainMovingSending_ = false;
    });
}

void SoundDomain::clippingStated(const std::optional<Clipping>& stated) {
    if (stated && clipping_.peek() != stated) clipping_.set(stated);
}

void SoundDomain::advancedCame(const Advanced& stated) {
    if (!(advanced_.peek() == stated)) advanced_.set(stated);
}

void SoundDomain::curvesFor(const std::optional<Plugins>& settings) {
    curvesPlugins_.set(settings);
    fetchPluginCurves();
}

void SoundDomain::clippingCame(const Clipping& reported) {
    if (clippingEvents_.peek() < std::numeric_limits<std::int64_t>::max()) clippingEvents_.set(clippingEvents_.peek() + 1);
    clippingAt_.set(shared_.now());
    if (clipping_.peek() != reported) clipping_.set(reported);
}

// The tone.

bool SoundDomain::toneKnows(ToneSettings::Field field) {
    const auto& version = around_.plugins.toneVersion().get();
    if (!ToneSettings::version(version, v120) && among(ToneSettings::pivotFields, field)) return false;
    if (ToneSettings::version(version, v130)) return true;
    return !among(ToneSettings::secondBellFields, field);
}

ToneSettings SoundDomain::known(const ToneSettings& tone) {
    const auto& version = around_.plugins.toneVersion().peek();
    if (ToneSettings::version(version, v130)) return tone;
    if (ToneSettings::version(version, v120)) return tone.withoutSecondBell();
    return tone.withoutPivot();
}

LatestSender<ToneSettings>& SoundDomain::toneSender() {
    if (!toneSender_)
        toneSender_.emplace(
            shared_.main(), [this](ToneSettings tone) { return sendTone(std::move(tone)); },
            [this, alive = shared_.alive()] {
                if (!*alive) return;
                toneSending_ = false;
                toneDrained();
            });
    return *toneSender_;
}

Task<void> SoundDomain::sendTone(ToneSettings tone) {
    toneSending_ = true;
    // The store's going cancels a send in flight; one that ended just before still finds
    // the store gone when it resumes, so it checks before touching.
    std::shared_ptr<bool> alive = shared_.alive();
    ToneRequest body{known(tone), ToneSettings::version(around_.plugins.toneVersion().peek(), v130)};
    const std::int64_t connectionBefore = shared_.replyGate().connection;
    auto sending = shared_.client().revisioned<ToneSettings, ToneRequest>("POST", "/plugins/tone", body);
    try {
        auto reply = co_await std::move(sending);
        if (!*alive) co_return;
        if (shared_.replyGate().connection == connectionBefore && reply.revision)
            toneRevision_ = std::max(toneRevision_, *reply.revision);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        toneRevision_ = -1;
        toneEdited_.reset();
        shared_.report(e, AnalyticsAction::pluginSetting);
        if (around_.resync) around_.resync();
    }
}

void SoundDomain::toneDrained() {
    if (!heldTone_) return;
    HeldTone held = *heldTone_;
    heldTone_.reset();
    if (held.revision && toneRevision_ >= *held.revision) return;
    const auto& plugins = around_.plugins.plugins().peek();
    const std::optional<ToneSettings> current = plugins ? plugins->tone : std::nullopt;
    if (current == held.tone) return;
    around_.plugins.showTone(held.tone);
    toneReplaced_.set(toneReplaced_.peek() + 1);
    fetchPluginCurves();
}

std::optional<ToneSettings> SoundDomain::toneCame(const std::optional<ToneSettings>& shown,
                                                  const std::optional<ToneSettings>& current,
                                                  std::optional<std::int64_t> revision) {
    if (!shown) return shown;
    std::optional<ToneSettings> out = shown;
    const bool newer = !revision || toneRevision_ < *revision;
    if (newer && toneSending_) {
        heldTone_ = HeldTone{shown, revision};
        out = current;
    } else if (!newer) {
        out = current;
    }
    if (out != current) toneReplaced_.set(toneReplaced_.peek() + 1);
    return out;
}

void SoundDomain::setTone(const std::function<void(ToneSettings&)>& change) {
    const auto& plugins = around_.plugins.plugins().peek();
    const std::optional<ToneSettings> before = plugins ? plugins->tone : std::nullopt;
    ToneSettings tone = before.value_or(ToneSettings{});
    change(tone);
    const bool wasOn = before && before->enabled.value_or(false);
    const bool nowOn = tone.enabled.value_or(false);
    if (wasOn != nowOn) shared_.usage().capture(events::settingChanged(AnalyticsSetting::tone, nowOn));
    toneEdited_ = tone;
    around_.plugins.showTone(tone);
    toneSender().submit(tone);
}

void SoundDomain::chooseTone(const TonePreset& preset) {
    setTone([&](ToneSettings& tone) {
        tone = preset.settings;
        tone.enabled = true;
    });
    toneEdited_.reset();
    toneReplaced_.set(toneReplaced_.peek() + 1);
}

// The response curves.

void SoundDomain::fetchPluginCurves() {
    if (curvesFetching_.peek()) {
        curvesAgain.set(true);
        return;
    }
    curvesFetching_.set(true);
    shared_.start(curvesLoop(this));
}

Task<void> SoundDomain::curvesLoop(SoundDomain* domain) {
    do {
        domain->curvesAgain.set(false);
        if (domain->around_.curvesFetched) domain->around_.curvesFetched();
        const std::int64_t connection = domain->shared_.replyGate().connection;
        auto request =
            domain->shared_.client().revisioned<ResponseCurve>("GET", "/response?points=" + std::to_string(responsePoints));
        std::optional<ResponseCurve> reply;
        try {
            reply = (co_await std::move(request)).reply;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            // The last curves stay.
        }
        if (reply && domain->shared_.replyGate().connection == connection) domain->curvesCame(*reply);
    } while (domain->curvesAgain.peek());
    domain->curvesFetching_.set(false);
}

void SoundDomain::curvesCame(const ResponseCurve& reply) {
    std::vector<PluginCurve> curves = reply.plugins.value_or(std::vector<PluginCurve>{});
    if (responseCurves_.peek() != curves) responseCurves_.set(std::move(curves));
    adoptPreview(reply.preview);
}

void SoundDomain::adoptPreview(const std::optional<ResponsePreview>& preview) {
    const auto& current = sweepPreview_.peek();
    if (preview && current && preview->session == current->session && preview->draftRevision < current->draftRevision)
        return;  // an older draft of the same session
    if (preview == current) return;
    sweepPreview_.set(preview);
}

// The sound cards' view.

std::optional<Plugins> SoundDomain::plugins() { return around_.plugins.plugins().get(); }

std::vector<PluginInfo> SoundDomain::hostedPlugins() { return around_.plugins.hostedPlugins().get(); }

void SoundDomain::setCardOn(SoundCard card, bool on) {
    PluginsDomain& chain = around_.plugins;
    switch (card) {
        case SoundCard::tone: setTone([on](ToneSettings& tone) { tone.enabled = on; }); break;
        case SoundCard::loudness: chain.setToggle(&Plugins::loudness, "loudness", AnalyticsSetting::loudness, on); break;
        case SoundCard::crossfeed: chain.setCrossfeed(on ? Crossfeed::medium : Crossfeed::off); break;
        case SoundCard::limiter: chain.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, on); break;
        case SoundCard::widener: chain.setWidener([on](WidenerSettings& widener) { widener.enabled = on; }); break;
        case SoundCard::linearPhase:
            chain.setToggle(&Plugins::linearPhase, "linear-phase", AnalyticsSetting::linearPhase, on);
            break;
        case SoundCard::dacSync: chain.setDacSync([on](DacSyncSettings& sync) { sync.enabled = on; }); break;
        case SoundCard::convolver: chain.setConvolver([on](ConvolverSettings& c) { c.enabled = on; }); break;
    }
}

void SoundDomain::tryAll() { around_.plugins.tryAll(); }

void SoundDomain::tryAgain(const std::string& id) { around_.plugins.tryAgain(id); }

std::optional<std::string> SoundDomain::dacSyncVersion() { return around_.plugins.dacSyncVersion().get(); }

std::optional<std::string> SoundDomain::toneVersion() { return around_.plugins.toneVersion().get(); }

std::optional<std::string> SoundDomain::rateNote() { return around_.plugins.rateNote(); }

void SoundDomain::setCrossfeed(Crossfeed level) { around_.plugins.setCrossfeed(level); }

void SoundDomain::setWidener(const std::function<void(WidenerSettings&)>& change) { around_.plugins.setWidener(change); }

void SoundDomain::setDacSync(const std::function<void(DacSyncSettings&)>& change) { around_.plugins.setDacSync(change); }

void SoundDomain::chooseImpulse() { around_.plugins.chooseImpulse(); }

ToneSource SoundDomain::tone(const ToneSettings& shown) {
    const std::shared_ptr<bool> alive = shared_.alive();
    ToneSource source;
    source.tone = shown;
    source.now = whileAlive(alive, [this]() -> std::optional<ToneSettings> {
        const auto& p = around_.plugins.plugins().get();
        return p ? p->tone : std::nullopt;
    });
    source.change = whileAlive(alive, [this](const std::function<void(ToneSettings&)>& edit) { setTone(edit); });
    source.choose = whileAlive(alive, [this](const TonePreset& preset) { chooseTone(preset); });
    source.knows = whileAlive(alive, [this](ToneSettings::Field field) { return toneKnows(field); });
    source.hasPivot = ToneSettings::version(around_.plugins.toneVersion().get(), v120);
    source.edited = whileAlive(alive, [this] { return toneEdited_; });
    source.replaced = toneReplaced_.get();
    return source;
}

std::map<std::string, ShownTip> SoundDomain::cardTips() { return around_.windows.cardTips(); }

// What the graph draws and the menu bar shows.

std::vector<PluginCurve> SoundDomain::pluginCurves() {
    const auto& o = output_.get();
    const std::string inEffect = around_.inEffect ? around_.inEffect() : std::string();
    const bool correctionInEffect = o && o->correction && *o->correction == inEffect;
    const auto& hosted = around_.plugins.hostedPlugins().get();
    auto bypassed = [&](const std::string& id) {
        for (const PluginInfo& p : hosted)
            if (p.id == id) return p.bypass.value_or(false);
        return false;
    };
    std::vector<PluginCurve> shown;
    for (const PluginCurve& c : responseCurves_.get()) {
        if (c.id == "correction" && correctionInEffect) continue;
        if (bypassed(c.id)) continue;
        shown.push_back(c);
    }
    return shown;
}

bool SoundDomain::menuBarClipping() {
    if (!around_.windows.showClipping().get()) return false;
    const auto& c = clipping_.get();
    return c && c->active.value_or(false);
}

}  // namespace korvel::app
