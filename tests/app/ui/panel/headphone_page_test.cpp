// The panel's headphone correction page as a user meets it, against the real korveld
// hosting the bundled plugins, its AutoEq client pointed at a loopback server of the
// HD 650's result files: the preset menu opens the page, typing lists the model, a click
// installs its correction, the question makes it the output's correction, and the
// personal fit follows the taste sliders without ever tripping over the daemon's
// download slots. Failures show their sentence in place of the list.
#include <cstdlib>

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/panel/correction_question.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/headphone_picker.h"
#include "app/ui/panel/headphone_row.h"
#include "app/ui/panel/personal_fit.h"
#include "app/ui/panel/preset_bar.h"
#include "app/ui/kit/controls/buttons.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/support/fixture.h"
#include "tests/zov/autoeq/fixture_server.h"

namespace korvel::app {
namespace {

const std::string kHd650 = "oratory1990/over-ear/Sennheiser%20HD%20650";

struct HeadphonePage : testing::PanelOnKorveld {
    zov::testing::FixtureServer results;
    std::vector<AnalyticsEvent> events;

    std::vector<std::string> daemonArguments() const override { return {"--plugins", KORVEL_BUNDLED_DIR}; }

    void SetUp() override {
        results.put("/INDEX.md", "# Index\n- [Sennheiser HD 650](./" + kHd650 + ") by oratory1990\n"
                                 "- [Model Y](./lab/over-ear/Model%20Y) by Lab One\n");
        results.put("/" + kHd650 + "/Sennheiser%20HD%20650%20ParametricEQ.txt",
                    zov::testing::fixture("autoeq/Sennheiser HD 650 ParametricEQ.txt"));
        results.put("/" + kHd650 + "/Sennheiser%20HD%20650.csv", zov::testing::fixture("autoeq/Sennheiser HD 650.csv"));
        // korveld takes the address from its environment, which it inherits.
        ::setenv("KORVEL_AUTOEQ_URL", results.base().c_str(), 1);
        PanelOnKorveld::SetUp();
        ::unsetenv("KORVEL_AUTOEQ_URL");
        store->analytics->capture = [this](const AnalyticsEvent& event) { events.push_back(event); };
    }
    void TearDown() override {
        results.release();
        PanelOnKorveld::TearDown();
    }

    HeadphonePicker& picker() { return *face().picker(); }
    void press(ui::Control& control) {
        QTest::mouseClick(&control, Qt::LeftButton, {}, control.rect().center());
        settleAll();
    }
    // Opens the page from the preset bar's menu, as the user does.
    void openPage() {
        open();
        settleAll();
        press(face().pinned().bar().actionsButton());
        ASSERT_TRUE(clickRow("Headphone Correction…"));
        ASSERT_TRUE(until([&] {
            settleAll();
            return face().picker() != nullptr;
        }));
        ASSERT_EQ(face().page(), "headphones");
    }
    // Types into the search field and lets the typing pause pass.
    void type(const QString& text) {
        QTest::keyClicks(&picker().field(), text);
        main.advance(std::chrono::milliseconds(260));
        settleAll();
    }
    bool searched(const std::string& name) {
        for (const AnalyticsEvent& e : events)
            if (e.name == name) return true;
        return false;
    }
    json::Value outputs() { return get("/outputs")["outputs"][0]; }
};

TEST_F(HeadphonePage, TypingListsTheModelAndChoosingItInstallsItsCorrectionAndAsks) {
    openPage();
    EXPECT_TRUE(picker().field().hasFocus() || !QApplication::focusWidget());
    EXPECT_EQ(picker().content(), HeadphonePicker::Content::text);
    ui::testing::expectMatchesReference(picker().grab().toImage(), "headphone-page-intro-light", 0.004, "panel");

    type("  hd 650\t");
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().rows().size() == 1;
    }));
    EXPECT_EQ(picker().rows()[0]->headphone().name, "Sennheiser HD 650");
    EXPECT_EQ(picker().rows()[0]->headphone().source, "oratory1990");
    ui::testing::expectMatchesReference(picker().grab().toImage(), "headphone-page-list-light", 0.004, "panel");

    press(*picker().rows()[0]);
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().content() == HeadphonePicker::Content::asking;
    })) << picker().text().toStdString();
    // The correction as the daemon's import makes it, saved and playing, also once the
    // daemon's next state has come.
    ASSERT_TRUE(until([&] { return get("/presets/selected")["name"] == "Sennheiser HD 650"; }));
    for (int i = 0; i < 3; ++i) {
        main.advance(std::chrono::seconds(1));
        settleAll();
    }
    const auto& draft = store->draft.peek();
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->name, "Sennheiser HD 650");
    EXPECT_NEAR(draft->global, -6.1, 0.15);
    ASSERT_EQ(draft->bands.size(), 10u);
    EXPECT_EQ(draft->bands[0].frequency, 105.0);
    EXPECT_EQ(draft->bands[0].gain, 6.4);
    EXPECT_EQ(draft->bands[0].q.value_or(0), 0.7);
    EXPECT_EQ(picker().question()->question(), "Always use it on USB DAC?");
    ui::testing::expectMatchesReference(picker().grab().toImage(), "headphone-page-question-light", 0.004, "panel");

    // Return answers "Use as correction": the output plays it under every preset, and the
    // personal fit follows, the plugin being there.
    const std::string id = draft->id;
    QTest::keyClick(&picker().field(), Qt::Key_Return);
    settleAll();
    ASSERT_TRUE(until([&] { return outputs()["correction"] == id; })) << json::write(outputs());
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().content() == HeadphonePicker::Content::fitting;
    }));
    EXPECT_EQ(picker().fit()->taste(), Taste{});
    EXPECT_FALSE(picker().fit()->resetButton().isEnabled());
    EXPECT_EQ(picker().fit()->bassReadout(), "0.0 dB");
    EXPECT_EQ(picker().fit()->trebleReadout(), "0.00 dB/oct");
}

TEST_F(HeadphonePage, AQuickWiggleOfATasteSliderEndsWithTheFitOfItsLastValueAndNoError) {
    openPage();
    type("HD 650");
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().rows().size() == 1;
    }));
    press(*picker().rows()[0]);
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().question() && picker().question()->isVisible();
    }));
    press(picker().question()->keepButton());
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().fit() != nullptr;
    }));
    PersonalFit& fit = *picker().fit();
    const auto before = store->draft.peek()->bands;

    // The measured curve is held back, so the first fit stays in flight while the slider
    // comes to rest twice more: the daemon has two download slots, and a third fit at
    // once would be turned away.
    results.hold("/" + kHd650 + "/Sennheiser%20HD%20650.csv");
    ui::DetentSlider& bass = fit.bassSlider();
    const int y = bass.height() / 2;
    QTest::mousePress(&bass, Qt::LeftButton, {}, QPoint(bass.width() / 4, y));
    for (int step = 1; step <= 10; ++step) {
        QMouseEvent move(QEvent::MouseMove, QPointF(bass.width() / 4 + step * bass.width() / 20, y),
                         bass.mapToGlobal(QPointF(bass.width() / 4 + step * bass.width() / 20, y)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(&bass, &move);
        // Ten values in 200 ms, resting long enough for a fit after the third and the sixth.
        main.advance(std::chrono::milliseconds(step == 3 || step == 6 ? 160 : 20));
        settleAll();
    }
    QTest::mouseRelease(&bass, Qt::LeftButton, {}, QPoint(bass.width() / 4 + bass.width() / 2, y));
    const Taste last = fit.taste();
    EXPECT_GT(last.bass, 0);
    ASSERT_TRUE(until([&] { return results.waiting() >= 1; }));
    EXPECT_EQ(results.waiting(), 1) << "one fit out at a time";
    main.advance(std::chrono::milliseconds(160));
    settleAll();
    results.release();
    // Everything sent has come back: the draft holds the fit of the last value, as the
    // daemon fits it when asked directly, and no failure was shown on the way.
    ASSERT_TRUE(until([&] {
        settleAll();
        return fit.fitted() && !fit.sending();
    }));
    EXPECT_FALSE(fit.message()) << *fit.message();
    EXPECT_NE(store->draft.peek()->bands, before);
    ZovClient c = client;
    json::Value direct = testing::run(main, c.revisioned<json::Value, json::Value>(
                                                "POST", "/autoeq/fit",
                                                json::Value{{"path", kHd650}, {"bass", last.bass}, {"tilt", last.tilt}}))
                             .reply;
    const auto& bands = store->draft.peek()->bands;
    ASSERT_EQ(bands.size(), direct["bands"].size());
    for (std::size_t i = 0; i < bands.size(); ++i) {
        EXPECT_NEAR(bands[i].frequency, direct["bands"][i]["frequency"].get<double>(), 1e-6) << i;
        EXPECT_NEAR(bands[i].gain, direct["bands"][i]["gain"].get<double>(), 1e-6) << i;
        EXPECT_NEAR(bands[i].q.value_or(0), direct["bands"][i]["q"].get<double>(), 1e-6) << i;
    }
    ui::testing::expectMatchesReference(picker().grab().toImage(), "headphone-page-fit-light", 0.004, "panel");

    // Done reports the taste and leaves the page.
    press(fit.doneButton());
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().picker() == nullptr;
    }));
    EXPECT_FALSE(store->browsingHeadphones.peek());
    EXPECT_TRUE(searched("autoeq_personalised"));
}

TEST_F(HeadphonePage, FailuresShowTheirSentenceInPlaceOfTheList) {
    openPage();
    const struct {
        QString typed;
        std::string shown;
    } searches[] = {
        {"zzz", "No matches for \u201Czzz\u201D."},
        {"   ", "Corrects your headphones toward a neutral target, using AutoEq's measurements of over 6,000 models."},
    };
    for (const auto& s : searches) {
        picker().field().clear();
        type(s.typed);
        ASSERT_TRUE(until([&] {
            settleAll();
            return picker().text().toStdString() == s.shown;
        })) << s.typed.toStdString() << ": " << picker().text().toStdString();
    }
    // A model whose file the server does not have: the install's failure replaces the list.
    // The file is held back first, so that the install is still out while the rows are
    // looked at: once it has failed there are no rows left to look at.
    picker().field().clear();
    type("model y");
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().rows().size() == 1;
    }));
    results.hold("/lab/over-ear/Model%20Y/Model%20Y%20ParametricEQ.txt");
    press(*picker().rows()[0]);
    ASSERT_TRUE(until([&] { return results.waiting() == 1; }));
    settleAll();
    ASSERT_EQ(picker().rows().size(), 1u);
    EXPECT_FALSE(picker().rows()[0]->isEnabled()) << "every row waits for the install";
    EXPECT_TRUE(picker().rows()[0]->installing());
    results.release();
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().content() == HeadphonePicker::Content::text;
    }));
    EXPECT_EQ(picker().text(), "AutoEq download: HTTP 404 Not Found");
    EXPECT_TRUE(picker().results().empty());

    // Escape goes back, like the back row.
    QTest::keyClick(&picker().field(), Qt::Key_Escape);
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().picker() == nullptr;
    }));
    EXPECT_FALSE(store->browsingHeadphones.peek());
}


// Without the personal fit: korveld hosts no plugins.
struct HeadphonePageWithoutFit : HeadphonePage {
    std::vector<std::string> daemonArguments() const override { return {}; }
};

TEST_F(HeadphonePageWithoutFit, AHandedOverSearchAndTheQuestionEndWithThePageClosed) {
    // The index is not there yet: the search's failure is shown, and the next one finds it.
    results.put("/INDEX.md", zov::testing::Reply{500, "", {}, {}});
    // A device notification hands a search over as it opens the page.
    store->headphoneSearch.set("HD 650");
    open();
    store->panelSource().browseHeadphones(true);
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().picker() != nullptr;
    }));
    EXPECT_EQ(picker().field().text(), "HD 650");
    EXPECT_FALSE(store->headphoneSearch.peek()) << "taken by the page";
    main.advance(std::chrono::milliseconds(260));
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().text().startsWith("AutoEq download");
    })) << picker().text().toStdString();
    results.put("/INDEX.md", "- [Sennheiser HD 650](./" + kHd650 + ") by oratory1990\n");
    QTest::keyClick(&picker().field(), Qt::Key_Backspace);
    QTest::keyClick(&picker().field(), Qt::Key_0);
    main.advance(std::chrono::milliseconds(260));
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().rows().size() == 1;
    }));

    // Typing while the question is open turns it down: nothing becomes the output's.
    press(*picker().rows()[0]);
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().content() == HeadphonePicker::Content::asking;
    }));
    QTest::keyClick(&picker().field(), Qt::Key_X);
    settleAll();
    EXPECT_EQ(store->headphonePick.peek().state(), HeadphonePick::Case::idle);
    EXPECT_NE(picker().content(), HeadphonePicker::Content::asking);
    EXPECT_EQ(store->correctionsOffered.peek().size(), 1u);

    // Asked again for a second install, "Keep as a preset only" closes the page, there
    // being no personal fit to follow.
    QTest::keyClick(&picker().field(), Qt::Key_Backspace);
    main.advance(std::chrono::milliseconds(260));
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().rows().size() == 1;
    }));
    press(*picker().rows()[0]);
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().question() && picker().question()->isVisible();
    }));
    press(picker().question()->keepButton());
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().picker() == nullptr;
    }));
    EXPECT_FALSE(store->browsingHeadphones.peek());
    EXPECT_TRUE(outputs()["correction"].is_null()) << json::write(outputs());
    EXPECT_EQ(store->correctionsOffered.peek().size(), 2u);
}

}  // namespace
}  // namespace korvel::app
