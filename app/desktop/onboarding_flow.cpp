#include "app/desktop/onboarding_flow.h"

#include <QGuiApplication>
#include <QStandardPaths>

#include "app/store/onboarding/onboarding.h"
#include "app/store/peak_levels.h"
#include "app/system/test_sound.h"
#include "app/ui/onboarding/onboarding_view.h"

namespace korvel::app {

namespace {

// The delegate's view: the step by its raw name, mirrored from the model.
struct Shell : AppDelegate::Onboarding {
    std::shared_ptr<korvel::app::Onboarding> model;
    Observation mirror;
};

}  // namespace

OnboardingSource onboardingSource(AppDelegate& delegate, std::function<void()> startEngine) {
    AppDelegate* d = &delegate;
    // The delegate (and so its store) still lives.
    auto alive = [d] { return AppDelegate::current == d; };
    OnboardingSource source;
    source.output = [d, alive]() -> std::optional<OutputProfile> {
        if (!alive()) return std::nullopt;
        return d->store().output.get();
    };
    source.setKind = [d, alive](OutputKind kind) {
        if (alive()) d->store().setOutput(OutputRequest::setKind(kind));
    };
    source.search = [d, alive](std::string query) -> Task<std::vector<Headphone>> {
        if (!alive()) co_return std::vector<Headphone>{};
        auto searching = d->store().searchHeadphones(std::move(query));
        co_return co_await std::move(searching);
    };
    source.install = [d, alive](Headphone headphone) -> Task<bool> {
        if (!alive()) co_return false;
        auto installing = d->store().installHeadphone(std::move(headphone), true);
        auto preset = co_await std::move(installing);
        co_return preset.has_value();
    };
    source.select = [d, alive](std::string id) {
        if (!alive()) return;
        EQStore& store = d->store();
        const auto& listed = store.presets.peek();
        if (std::none_of(listed.begin(), listed.end(), [&](const Preset& p) { return p.id == id; })) return;
        store.presetsDomain.selectPreset(id);
    };
    source.presets = [d, alive] { return alive() ? d->store().presets.get() : std::vector<Preset>{}; };
    source.selected = [d, alive]() -> std::optional<Preset> {
        if (!alive()) return std::nullopt;
        return d->store().draft.get();
    };
    source.chosen = [d, alive] { return alive() ? d->store().userChoices.peek() : std::int64_t(0); };
    source.startingPoint = [d, alive]() -> std::optional<ShownTip> {
        if (!alive()) return std::nullopt;
        return d->store().tipChoice(TipSurface{TipSurface::Kind::onboarding, {}});
    };
    source.drawn = [d, alive](const ShownTip& tip, bool on) {
        if (!alive()) return;
        if (on)
            d->store().tipShown(tip);
        else
            d->store().tipHidden(tip);
    };
    source.capture.start = std::move(startEngine);
    source.capture.levels = [d, alive]() -> CaptureCheck::LevelStream {
        if (!alive()) return {};
        auto levels = std::make_shared<PeakLevels>(d->store().levels());
        return {[levels] { return levels->next(); }};
    };
    source.capture.tapFailed = [d, alive] {
        if (!alive()) return false;
        const auto& error = d->store().status.peek().error;
        return error && error->find("tap") != std::string::npos;
    };
    // The test sound's file lives beside the logs (the user's cache otherwise).
    const std::filesystem::path folder =
        delegate.folders ? delegate.folders->logs
                         : std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString());
    auto sound = std::make_shared<TestSound>(delegate.live, delegate.mainExecutor(), folder);
    source.capture.play = [sound, alive]() -> std::optional<double> {
        if (!alive()) return std::nullopt;
        return sound->play();
    };
    if (const auto& service = delegate.store().notifications.peek()) source.notifications = service;
    auto analytics = std::make_shared<Analytics>();
    analytics->capture = [d, alive](const AnalyticsEvent& event) {
        if (alive()) d->analytics->capture(event);
    };
    source.analytics = analytics;
    source.account = delegate.store().accountView();
    source.openSite = delegate.siteOpener();
    source.appIsActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    return source;
}

std::shared_ptr<AppDelegate::Onboarding> onboardingShell(std::shared_ptr<Onboarding> model, Executor& main) {
    auto shell = std::make_shared<Shell>();
    shell->model = model;
    Shell* view = shell.get();
    auto mirror = [view] {
        const auto step = view->model->step.peek();
        view->step.set(step ? std::optional(rawValue(*step)) : std::nullopt);
    };
    shell->mirror = model->step.observe(mirror);
    // The model ends the flow through the delegate's finish, set after this is made.
    model->finish = [view] { view->finish(); };
    shell->makeOnboardingWindow = [model, &main]() -> std::unique_ptr<QWidget> {
        return std::make_unique<ui::OnboardingView>(model, main);
    };
    shell->begin = [model, mirror] {
        model->begin();
        mirror();
    };
    shell->audioAllowed = [model] { return model->audioAllowed(); };
    shell->windowClosed = [model] { model->windowClosed(); };
    shell->confirmedFromEmail = [model, view] {
        model->confirmedFromEmail();
        view->movesOnWhenActive = model->movesOnWhenActive;
    };
    shell->done = [model] {
        model->movesOnWhenActive = false;
        model->done();
    };
    return shell;
}

std::function<std::shared_ptr<AppDelegate::Onboarding>(AppDelegate&)> onboardingFlow() {
    return [](AppDelegate& delegate) -> std::shared_ptr<AppDelegate::Onboarding> {
        // The engine starts through the delegate's hook, which it sets on the shell.
        auto start = std::make_shared<std::function<void()>>([] {});
        auto model = std::make_shared<Onboarding>(delegate.mainExecutor(), delegate.store().defaults,
                                                  onboardingSource(delegate, [start] { (*start)(); }));
        auto shell = onboardingShell(model, delegate.mainExecutor());
        std::weak_ptr<AppDelegate::Onboarding> weak = shell;
        *start = [weak] {
            if (auto held = weak.lock()) held->startEngine();
        };
        return shell;
    };
}

}  // namespace korvel::app
