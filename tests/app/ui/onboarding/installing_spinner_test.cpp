// While the headphone search installs the picked model, its row turns a small spinner read
// as "Installing" (on the window's frames, so the test turns it by hand), every row waits
// and the line under the results names the model, until the model is in.
#include <cmath>

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/runtime/qt_executor.h"
#include "app/store/onboarding/onboarding.h"
#include "app/ui/kit/controls/spinner.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_view.h"
#include "app/ui/onboarding/page_text.h"
#include "app/ui/onboarding/radio_row.h"
#include "app/ui/onboarding/sound_page.h"
#include "tests/app/store/onboarding/scripted_sound_setup.h"

using namespace korvel::app;
using namespace korvel::app::ui;

namespace {
namespace installing_spinner_test {

TEST(InstallingAHeadphone, ItsRowTurnsASpinnerUntilTheModelIsIn) {
    MainThread main;
    auto defaults = std::make_shared<MemoryDefaults>();
    defaults->set("onboardingStep", 4);
    defaults->set("onboardingListening", "headphones");
    OnboardingSource source;
    korvel::app::testing::ScriptedSoundSetup sound;
    source.sound = sound.held();
    sound.script.search = [](std::string) -> Task<std::vector<Headphone>> {
        co_return std::vector<Headphone>{{"HD 600", "oratory1990", "oratory1990/HD 600"},
                                         {"HD 650", "oratory1990", "oratory1990/HD 650"}};
    };
    // The install waits for the test.
    std::optional<Completion<bool>> installing;
    sound.script.install = [&](Headphone) -> Task<bool> {
        co_return co_await Async<bool>([&](Completion<bool> done, Executor&) -> Async<bool>::Abort {
            installing = done;
            return nullptr;
        });
    };
    auto model = std::make_shared<Onboarding>(main, defaults, source);
    model->begin();
    ManualFrameSource frames;  // outlives the window, whose spinners hold frames of it
    OnboardingView window(model, main);
    FrameSource::install(&window, &frames);
    Appearances::force(&window, Appearance::light);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    SearchStep* page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<SearchStep*>(window.page())) && page->isVisible(); }));
    QTest::keyClicks(page->field(), "hd");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->rows().size() == 2; }));
    for (const RadioRow* row : page->rows()) EXPECT_FALSE(row->spinner()) << row->title().toStdString();
    QTest::keyClick(page->field(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return installing.has_value(); }));
    RadioRow* busy = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (RadioRow* row : page->rows())
            if (row->spinner() && row->spinner()->isVisible()) busy = row;
        return busy != nullptr;
    }));
    EXPECT_EQ(busy->title(), "HD 600");
    auto* spinner = dynamic_cast<Spinner*>(busy->spinner());
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->accessibleName(), "Installing");
    // The spinner sits inside its row, at the trailing end.
    EXPECT_TRUE(busy->rect().contains(spinner->geometry()));
    EXPECT_GT(spinner->geometry().center().x(), busy->width() / 2);
    // A whole turn a second: a quarter second turns it a quarter.
    const double before = spinner->turn();
    frames.advance(0.25);
    EXPECT_NEAR(std::fmod(spinner->turn() - before + 360, 360), 90, 1);
    for (const RadioRow* row : page->rows()) EXPECT_FALSE(row->isEnabled()) << row->title().toStdString();
    bool named = false;
    for (QWidget* widget : page->findChildren<QWidget*>())  // the kit's widgets have no meta-object of their own
        if (auto* text = dynamic_cast<PageText*>(widget)) named |= text->isVisible() && text->text() == "Installing HD 600…";
    EXPECT_TRUE(named);
    installing->resolve(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->installing.peek().has_value(); }));
}

}  // namespace installing_spinner_test
}  // namespace
