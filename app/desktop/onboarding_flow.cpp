#include "app/desktop/onboarding_flow.h"

#include <QGuiApplication>
#include <QStandardPaths>

#include "app/store/onboarding/onboarding.h"
#include "app/store/eq_store.h"
#include "app/system/test_sound.h"
#include "app/ui/onboarding/onboarding_view.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/onboarding_domain.h"
#include "app/store/sources/account_source.h"

namespace korvel::app {

namespace {

// The delegate's view: the step by its raw name, mirrored from the model.
struct Shell : AppDelegate::Onboarding {
    std::shared_ptr<korvel::app::Onboarding> model;
    Observation mirror;
};

}  // namespace

OnboardingSource onboardingSource(AppDelegate& delegate, std::function<void()> startEngine, double testSound) {
    AppDelegate* d = &delegate;
    // The delegate (and so its store) still lives.
    auto alive = [d] { return AppDelegate::current == d; };
    OnboardingSource source;
    EQStore& store = delegate.store();
    source.sound = HeldView<SoundSetup>(store.onboarding, store.alive());
    // The capture check's readings are the store's; the engine's start and the test sound
    // the application's.
    source.capture.start = std::move(startEngine);
    // The test sound's file lives beside the logs (the user's cache otherwise).
    const std::filesystem::path folder =
        delegate.folders ? delegate.folders->logs
                         : std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString());
    auto tone = std::make_shared<TestSound>(delegate.live, delegate.mainExecutor(), folder, testSound);
    source.capture.play = [tone, alive]() -> std::optional<double> {
        if (!alive()) return std::nullopt;
        return tone->play();
    };
    if (const auto& service = store.notices.notifications().peek()) source.notifications = service;
    auto analytics = std::make_shared<Analytics>();
    analytics->capture = [d, alive](const AnalyticsEvent& event) {
        if (alive()) d->analytics->capture(event);
    };
    source.analytics = analytics;
    source.account = store.accountView();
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

std::function<std::shared_ptr<AppDelegate::Onboarding>(AppDelegate&)> onboardingFlow(double testSound) {
    return [testSound](AppDelegate& delegate) -> std::shared_ptr<AppDelegate::Onboarding> {
        // The engine starts through the delegate's hook, which it sets on the shell.
        auto start = std::make_shared<std::function<void()>>([] {});
        auto model = std::make_shared<Onboarding>(delegate.mainExecutor(), delegate.store().outside.defaults,
                                                  onboardingSource(delegate, [start] { (*start)(); }, testSound));
        auto shell = onboardingShell(model, delegate.mainExecutor());
        std::weak_ptr<AppDelegate::Onboarding> weak = shell;
        *start = [weak] {
            if (auto held = weak.lock()) held->startEngine();
        };
        return shell;
    };
}

}  // namespace korvel::app
