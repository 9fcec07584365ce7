/*
 * Walks the user through the first-run steps, keeping the current one in `step` and its number in
 * the defaults so that a later start can resume. Each page's command checks that its own step is
 * showing, does its work, reports the choice and then calls `next` or `end`, so a late or repeated
 * click does nothing. Reports read `step`, and so must come before it changes. The sound page has
 * a state of its own: `soundPath` derives which page shows from `installing`, `picked`,
 * `listening` and `unlisted`, and the sound commands test that result.
 */
#include "app/store/onboarding/onboarding.h"

#include <algorithm>
#include <set>

#include "app/client/app_message.h"

namespace korvel::app {

namespace {

// The section of each step, indexed by the step's position. Steps of one section must stand side
// by side, because `stepInSection` walks back only while the number is the same.
constexpr std::array<int, 7> kSections = {1, 2, 3, 3, 3, 4, 4};

int position(OnboardingStep step) { return static_cast<int>(step); }

// The store's side once there is none: empty answers, commands that do nothing.
class NoSound final : public SoundSetup {
public:
    std::optional<OutputProfile> output() override { return std::nullopt; }
    void setKind(OutputKind) override {}
    Task<std::vector<Headphone>> search(std::string) override { co_return std::vector<Headphone>{}; }
    Task<bool> install(Headphone) override { co_return false; }
    void select(std::string) override {}
    std::vector<Preset> presets() override { return {}; }
    std::optional<Preset> selected() override { return std::nullopt; }
    std::int64_t chosen() override { return 0; }
    std::optional<ShownTip> startingPoint() override { return std::nullopt; }
    void drawn(const ShownTip&, bool) override {}
    CaptureCheck::LevelStream levels() override { return {}; }
    bool tapFailed() override { return false; }
};

// The capture check's hooks: the source's, its readings from the store's side when the
// source has one.
CaptureCheck::Hooks captureHooks(const OnboardingSource& source) {
    CaptureCheck::Hooks hooks = source.capture;
    // Decided once, at construction: without a live store's side then, the source's own hooks stay
    // for good.
    if (!source.sound.live()) return hooks;
    // `live()` is asked again on each call, as the store's side may go away later. The empty
    // stream then reads as ended, and the check tries to open another one after its pause.
    hooks.levels = [sound = source.sound] { return sound.live() ? sound->levels() : CaptureCheck::LevelStream{}; };
    hooks.tapFailed = [sound = source.sound] { return sound.live() && sound->tapFailed(); };
    return hooks;
}

}  // namespace

int sectionOf(OnboardingStep step) { return kSections[static_cast<std::size_t>(position(step))]; }

int stepInSection(OnboardingStep step) {
    int first = position(step);
    while (first > 0 && kSections[static_cast<std::size_t>(first - 1)] == sectionOf(step)) --first;
    // For position 4 the walk stops at 2, giving 4 - 2 + 1 = 3, the third of the section's three
    // steps.
    return position(step) - first + 1;
}

int stepsInSection(OnboardingStep step) {
    return static_cast<int>(std::count(kSections.begin(), kSections.end(), sectionOf(step)));
}

std::string titleOf(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::welcome: return localized("An EQ for everything your computer plays");
        case OnboardingStep::capture: return localized("Let korvel hear your computer");
        case OnboardingStep::kind: return localized("What are you listening on?");
        case OnboardingStep::sound: return localized("Find your headphones");
        case OnboardingStep::notifications: return localized("Know when your sound clips");
        case OnboardingStep::account: return localized("Keep your setup. Add plugins.");
        case OnboardingStep::form: return localized("Create your account");
    }
    return {};
}

// The search's lambda holds `this`, so the object must stay where it was built. It goes through
// `sound()` on each search and so follows a store's side that goes away.
Onboarding::Onboarding(Executor& main, std::shared_ptr<Defaults> defaults, OnboardingSource source)
    : search([this](std::string query) { return sound().search(std::move(query)); }),
      main_(main),
      defaults_(std::move(defaults)),
      source_(std::move(source)) {
    capture = std::make_shared<CaptureCheck>(main_, captureHooks(source_));
    // Any other text, or none, leaves `listening` unset, which `soundPath` treats like speakers.
    const auto kind = defaults_->text("onboardingListening");
    if (kind == "headphones") listening.set(OutputKind::headphones);
    if (kind == "speakers") listening.set(OutputKind::speakers);
}

// Gives callers something to call in every case, so none of them tests for a missing store's side.
// Ask again after a wait rather than keep the reference, since the source may have gone in the
// meantime.
SoundSetup& Onboarding::sound() const {
    static NoSound none;
    return source_.sound.live() ? *source_.sound : none;
}

bool Onboarding::started() const { return defaults_->value("onboardingStep").has_value(); }

// None has two meanings here, nothing usable stored or the flow finished, so callers that must
// tell them apart first test `started()` and the integer themselves.
std::optional<OnboardingStep> Onboarding::stored() const {
    if (!started()) return std::nullopt;
    // A value that is not a whole number counts as nothing stored.
    const auto n = defaults_->integer("onboardingStep");
    if (!n) return std::nullopt;
    if (*n >= finishedMark) return std::nullopt;
    // Stored numbers are one above the position: 3 gives position 2. Anything up to 2 resumes at
    // the capture step, so the welcome page is not resumed.
    if (*n <= 2) return OnboardingStep::capture;
    return static_cast<OnboardingStep>(*n - 1);
}

bool Onboarding::audioAllowed() const {
    if (!started() || !defaults_->integer("onboardingStep")) return false;
    const auto at = stored();
    // A whole number is known to be stored by now, so no step means the flow is finished, which
    // counts as allowed.
    return !at || *at > OnboardingStep::capture;
}

void Onboarding::store(std::int64_t value) { defaults_->set("onboardingStep", value); }

// The mark is written before `finish` is called, so whatever that sets off already finds the flow
// finished.
void Onboarding::end() {
    store(finishedMark);
    step.set(std::nullopt);
    finish();
}

void Onboarding::report(AnalyticsOnboardingChoice choice) {
    reportOnboarding(*defaults_, *source_.analytics, step.peek(), choice);
}

// A correction outranks a starter sound. Call it before `end`, while the choices still stand as
// the user left them.
void Onboarding::finished(AnalyticsOnboardingEnd how) {
    std::optional<AnalyticsOnboardingSound> path;
    if (picked.peek())
        path = AnalyticsOnboardingSound::corrected;
    else if (playing())
        path = AnalyticsOnboardingSound::shortlist;
    else
        path = AnalyticsOnboardingSound::nothing;
    source_.analytics->capture(events::onboardingFinished(how, path));
}

void Onboarding::begin() {
    // A finished flow also comes this way: `stored()` gives none, so no step is shown.
    if (started() && defaults_->integer("onboardingStep"))
        step.set(stored());
    else
        step.set(OnboardingStep::welcome);
}

void Onboarding::getStarted() {
    if (step.peek() != OnboardingStep::welcome) return;
    const bool before = started() && defaults_->integer("onboardingStep").has_value();
    // With a number already stored, this resumes there instead of starting over, and `accepted` is
    // not reported. No target then means finished, so the mark is written again and `finish` runs
    // at once.
    const std::optional<OnboardingStep> target = before ? stored() : std::optional(OnboardingStep::capture);
    store(target ? stepNumber(*target) : finishedMark);
    if (!before) report(AnalyticsOnboardingChoice::accepted);
    step.set(target);
    if (!target) finish();
}

void Onboarding::next() {
    const auto at = step.peek();
    if (!at) return;
    switch (*at) {
        case OnboardingStep::welcome: return;
        case OnboardingStep::capture:
            // The only step held back here; the other pages make their checks in their own
            // commands before they call `next`.
            if (capture->state.peek() != CaptureCheck::State::heard) return;
            report(AnalyticsOnboardingChoice::heard);
            break;
        case OnboardingStep::form:
            // The last step has no successor, so it must leave before the position is raised by
            // one.
            end();
            return;
        default: break;
    }
    const auto following = static_cast<OnboardingStep>(position(*at) + 1);
    // Stored before it is shown, so quitting on the new page resumes on that page.
    store(stepNumber(following));
    step.set(following);
}

void Onboarding::pickKind(OutputKind kind) {
    if (step.peek() != OnboardingStep::kind) return;
    // Kept by the store until the engine reports its output, when none is known yet.
    sound().setKind(kind);
    listening.set(kind);
    // Read back by the constructor, so a resumed flow still knows which sound page to show.
    defaults_->set("onboardingListening", kind == OutputKind::headphones ? "headphones" : "speakers");
    report(kind == OutputKind::headphones ? AnalyticsOnboardingChoice::headphones : AnalyticsOnboardingChoice::speakers);
    next();
}

// Falls back from the kind chosen on the page to the one the output reports, then to headphones,
// so there is always something to confirm.
OutputKind Onboarding::kindToConfirm() const {
    if (auto highlighted = chosen.peek()) return *highlighted;
    if (auto out = output(); out && out->kind) return *out->kind;
    return OutputKind::headphones;
}

void Onboarding::allowNotifications() {
    if (step.peek() != OnboardingStep::notifications) return;
    // The flow moves on without looking at the permission the user gives.
    source_.notifications->allow();
    report(AnalyticsOnboardingChoice::allowed);
    next();
}

void Onboarding::notificationsNotNow() {
    if (step.peek() != OnboardingStep::notifications) return;
    // Must be the defaults the notifications service uses where it has some, because its `allow`
    // clears this same key there.
    auto& where = source_.notifications->defaults ? *source_.notifications->defaults : *defaults_;
    where.set("notificationsPostponed", true);
    report(AnalyticsOnboardingChoice::notNow);
    next();
}

void Onboarding::accountNotNow() {
    const auto at = step.peek();
    if (at != OnboardingStep::account && at != OnboardingStep::form) return;
    // A form on its way blocks leaving, so "not now" is not reported for an account that may just
    // be being made.
    if (formSending()) return;
    report(AnalyticsOnboardingChoice::notNow);
    finished(AnalyticsOnboardingEnd::notNow);
    end();
}

void Onboarding::done() {
    // Needs a form that was sent and has been answered; until then the call is ignored.
    if (step.peek() != OnboardingStep::form || !formSent() || formSending()) return;
    finished(AnalyticsOnboardingEnd::done);
    end();
}

void Onboarding::confirmedFromEmail() {
    if (step.peek() != OnboardingStep::form) return;
    if (source_.appIsActive())
        done();
    else
        movesOnWhenActive = true;
}

void Onboarding::windowClosed() {
    // On the other steps the stored number stays, so the flow resumes there. This way out reports
    // nothing.
    if (step.peek() == OnboardingStep::form) end();
}

// The order decides. A running install keeps the search page up whatever else is set, and a picked
// model outranks the kind. Only headphones lead to the search, until the user says theirs are not
// listed.
Onboarding::SoundPath Onboarding::soundPath() const {
    if (installing.peek()) return SoundPath::searchPage;
    if (picked.peek()) return SoundPath::correctedPage;
    const auto kind = listening.peek();
    if (!kind || *kind == OutputKind::speakers) return SoundPath::shortlistPage;
    return unlisted.peek() ? SoundPath::shortlistPage : SoundPath::searchPage;
}

std::optional<StarterSound> Onboarding::playing() const {
    const auto now = sound().selected();
    if (!now) return std::nullopt;
    for (StarterSound sound : allStarterSounds) {
        const auto ids = starterIds(sound);
        if (std::find(ids.begin(), ids.end(), now->id) == ids.end()) continue;
        // The id alone does not prove it flat, since a preset may have been altered under the same
        // id.
        if (sound == StarterSound::flat && !changesNothing(*now)) continue;
        return sound;
    }
    return std::nullopt;
}

Task<void> Onboarding::pick(Headphone headphone) {
    // `installing` needs its own test, because `soundPath` also answers the search page while an
    // install runs.
    if (step.peek() != OnboardingStep::sound || soundPath() != SoundPath::searchPage || installing.peek()) co_return;
    installing.set(headphone);
    // The selection, the count of choices and the known ids are noted before the wait; afterwards
    // they are the only way to tell what the install changed from what the user did.
    std::optional<std::string> before;
    if (auto now = sound().selected()) before = now->id;
    const std::int64_t choices = sound().chosen();
    std::set<std::string> existing;
    for (const Preset& preset : sound().presets()) existing.insert(preset.id);
    bool installed = false;
    bool failed = false;
    try {
        auto installing_ = sound().install(headphone);
        installed = co_await std::move(installing_);
    } catch (const Cancelled&) {
        // A cancel frees the page but undoes nothing and shows no problem.
        installing.set(std::nullopt);
        throw;
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        // Undo a half-done install when nothing the user chose is in the way.
        if (before && sound().chosen() == choices) {
            const auto now = sound().selected();
            // The selection counts as the install's own work if it is empty, unchanged, or a
            // preset that was not there before and carries this headphone's import description.
            // With "a" before and an older "b" selected now, nothing is put back.
            const bool ours = !now || now->id == *before ||
                              (!existing.count(now->id) && now->description == headphone.importDescription());
            if (ours) sound().select(*before);
        }
        search.problem.set(HeadphoneSearch::Problem::installFailed);
        installing.set(std::nullopt);
        co_return;
    }
    if (installed) {
        // Set while `installing` still holds, so the page goes straight from search to corrected;
        // clearing that first would show an idle search page in between.
        picked.set(headphone);
        search.problem.set(std::nullopt);
    }
    installing.set(std::nullopt);
}

Task<void> Onboarding::pickHighlighted() {
    const auto at = search.highlight.peek();
    const auto& found = search.results.peek();
    // The list and the highlight are set one after the other, so the index may not fit the list at
    // this moment.
    if (!at || *at < 0 || *at >= static_cast<int>(found.size())) co_return;
    auto picking = pick(found[static_cast<std::size_t>(*at)]);
    co_await std::move(picking);
}

void Onboarding::change() {
    if (step.peek() != OnboardingStep::sound || installing.peek()) return;
    // Only the page goes back; the installed correction stays selected in the store.
    picked.set(std::nullopt);
}

void Onboarding::notListed() {
    if (step.peek() != OnboardingStep::sound || soundPath() != SoundPath::searchPage || installing.peek()) return;
    unlisted.set(true);
}

void Onboarding::play(StarterSound starter) {
    if (step.peek() != OnboardingStep::sound || soundPath() != SoundPath::shortlistPage || installing.peek()) return;
    const auto ids = starterIds(starter);
    const auto listed = sound().presets();
    // Takes the first listed id, passing over a flat preset that has been altered, the same test
    // `playing` makes.
    for (const std::string& id : ids) {
        auto found = std::find_if(listed.begin(), listed.end(), [&](const Preset& p) { return p.id == id; });
        if (found == listed.end()) continue;
        if (starter == StarterSound::flat && !changesNothing(*found)) continue;
        sound().select(id);
        return;
    }
    // With no match the last id is selected even though it is not listed, so `starterIds` must
    // give at least one.
    sound().select(ids.back());
}

void Onboarding::soundDone() {
    if (step.peek() != OnboardingStep::sound || installing.peek()) return;
    const SoundPath path = soundPath();
    // The search page has nothing to confirm: the user must pick a model or say it is not listed.
    if (path == SoundPath::searchPage) return;
    if (path == SoundPath::correctedPage)
        report(AnalyticsOnboardingChoice::picked);
    else
        report(unlisted.peek() ? AnalyticsOnboardingChoice::notListed : AnalyticsOnboardingChoice::shortlist);
    next();
}

// Goes from the most exact name to the plainest: the picked model, then the speakers, then the
// output's own name, then just headphones.
std::string Onboarding::clippingExample() const {
    if (const auto& model = picked.peek()) return AppMessage::filled("Sound is clipping on %@", {model->name}).text;
    const auto kind = listening.peek();
    if (!kind || *kind == OutputKind::speakers) return localized("Sound is clipping on your speakers");
    if (auto out = output(); out && out->name) return AppMessage::filled("Sound is clipping on %@", {*out->name}).text;
    return localized("Sound is clipping on your headphones");
}

}  // namespace korvel::app
