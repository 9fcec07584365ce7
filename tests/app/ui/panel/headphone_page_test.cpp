// The panel's headphone correction page as a user meets it, against the real korveld
// hosting the bundled plugins, its AutoEq client pointed at a loopback server of the
// HD 650's result files: the preset menu opens the page, typing lists the model, a click
// installs its correction, the question makes it the output's correction, and the
// personal fit follows the taste sliders without ever tripping over the daemon's
// download slots. Failures show their sentence in place of the list.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/kit/controls/control_environment.h"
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
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/presets_domain.h"

namespace korvel::app {
namespace {
namespace headphone_page_test {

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
        if (HasFatalFailure()) return;  // no store: korveld did not start
        store->outside.analytics->capture = [this](const AnalyticsEvent& event) { events.push_back(event); };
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
    int count(const std::string& name) {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const AnalyticsEvent& e) { return e.name == name; }));
    }
    AnalyticsEvent last(const std::string& name) {
        auto found = std::find_if(events.rbegin(), events.rend(), [&](const AnalyticsEvent& e) { return e.name == name; });
        return found == events.rend() ? AnalyticsEvent{} : *found;
    }
    // Waits for the list to show `models` rows.
    bool listed(std::size_t models) {
        return until([&] {
            settleAll();
            return picker().rows().size() == models;
        });
    }
    // Waits for the question after an install.
    bool asked() {
        return until([&] {
            settleAll();
            return picker().question() && picker().question()->isVisible();
        });
    }
    // Installs the first model listed and answers the question "Keep as a preset only".
    void installAndKeep() {
        press(*picker().rows()[0]);
        ASSERT_TRUE(asked());
        press(picker().question()->keepButton());
    }
    // Installs the HD 650's correction, keeps it as a preset only, and waits for the
    // personal fit that follows.
    void openFit() {
        openPage();
        type("HD 650");
        ASSERT_TRUE(listed(1));
        ASSERT_NO_FATAL_FAILURE(installAndKeep());
        ASSERT_TRUE(until([&] {
            settleAll();
            return picker().fit() != nullptr;
        }));
    }
    // Waits until every fit asked for has come back. The rest before a fit is asked for
    // passes on the test's clock as soon as it starts, not after a real wait.
    bool fitsReturned() {
        return until([&] {
            settleAll();
            PersonalFit* fit = picker().fit();
            if (fit && fit->resting()) {
                main.advance(std::chrono::milliseconds(200));
                settleAll();
            }
            return fit && !fit->resting() && !fit->sending();
        });
    }
    // The draft's bands against the daemon's own fit of the HD 650 to a taste.
    void expectDraftFits(Taste taste) {
        ZovClient c = client;
        json::Value direct =
            testing::run(main, c.revisioned<json::Value, json::Value>(
                                   "POST", "/autoeq/fit", json::Value{{"path", kHd650}, {"bass", taste.bass}, {"tilt", taste.tilt}}))
                .reply;
        const auto& bands = store->presets.draft().peek()->bands;
        ASSERT_EQ(bands.size(), direct["bands"].size());
        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_NEAR(bands[i].frequency, direct["bands"][i]["frequency"].get<double>(), 1e-6) << i;
            EXPECT_NEAR(bands[i].gain, direct["bands"][i]["gain"].get<double>(), 1e-6) << i;
            EXPECT_NEAR(bands[i].q.value_or(0), direct["bands"][i]["q"].get<double>(), 1e-6) << i;
        }
    }
    // A press at a share of a slider's width, as a click there.
    void clickSlider(ui::DetentSlider& slider, double share) {
        const QPoint at(std::clamp(static_cast<int>(slider.width() * share), 0, slider.width() - 1), slider.height() / 2);
        QTest::mousePress(&slider, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, at);
        settleAll();
    }
};

TEST_F(HeadphonePage, TypingListsTheModelAndChoosingItInstallsItsCorrectionAndAsks) {
    openPage();
    EXPECT_TRUE(picker().field().hasFocus() || !QApplication::focusWidget());
    EXPECT_EQ(picker().content(), HeadphonePicker::Content::text);
    ui::testing::expectMatchesReference(picker().grab().toImage(), "headphone-page-intro-light", "panel");

    type("  hd 650\t");
    ASSERT_TRUE(listed(1));
    EXPECT_EQ(picker().rows()[0]->headphone().name, "Sennheiser HD 650");
    EXPECT_EQ(picker().rows()[0]->headphone().source, "oratory1990");
    ui::testing::expectMatchesReference(picker().grab().toImage(), "headphone-page-list-light", "panel");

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
    const auto& draft = store->presets.draft().peek();
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->name, "Sennheiser HD 650");
    // Its preamp is the one korveld resolved for it and lists (the headroom plan's own
    // trim comes on top of it); korveld's list may come after the selection.
    double listed = 0;
    EXPECT_TRUE(until([&] {
        listed = get("/presets/selected")["global"].get<double>();
        return std::abs(draft->global - listed) < 0.05;
    })) << "korveld lists " << listed << " dB for a preamp of " << draft->global;
    EXPECT_NEAR(draft->global, -6.1, 0.45);
    ASSERT_EQ(draft->bands.size(), 10u);
    EXPECT_EQ(draft->bands[0].frequency, 105.0);
    EXPECT_EQ(draft->bands[0].gain, 6.4);
    EXPECT_EQ(draft->bands[0].q.value_or(0), 0.7);
    EXPECT_EQ(picker().question()->question(), "Always use it on USB DAC?");
    ui::testing::expectMatchesReference(picker().grab().toImage(), "headphone-page-question-light", "panel");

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
    ASSERT_NO_FATAL_FAILURE(openFit());
    PersonalFit& fit = *picker().fit();
    const auto before = store->presets.draft().peek()->bands;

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
    EXPECT_NE(store->presets.draft().peek()->bands, before);
    expectDraftFits(last);
    ui::testing::expectMatchesReference(picker().grab().toImage(), "headphone-page-fit-light", "panel");

    // Done reports the taste and leaves the page.
    press(fit.doneButton());
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().picker() == nullptr;
    }));
    EXPECT_FALSE(store->headphones.browsingHeadphones().peek());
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
    ASSERT_TRUE(listed(1));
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
    EXPECT_FALSE(store->headphones.browsingHeadphones().peek());
}

TEST_F(HeadphonePage, AFailedSearchOffersToTryAgainAndTryingAgainFindsTheModel) {
    // The results server is down: its index answers 503 until it is back.
    results.put("/INDEX.md", zov::testing::Reply{503, "", {}, {}});
    openPage();
    EXPECT_TRUE(picker().retry().isHidden()) << "nothing to try again yet";
    type("hd 650");
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().text() == "AutoEq download: HTTP 503 Service Unavailable";
    })) << picker().text().toStdString();
    EXPECT_TRUE(picker().retry().isVisible());
    EXPECT_EQ(picker().retry().text(), "Try Again");
    // Back up, Try Again searches the same text again and finds the model.
    results.put("/INDEX.md", "# Index\n- [Sennheiser HD 650](./" + kHd650 + ") by oratory1990\n");
    press(picker().retry());
    ASSERT_TRUE(listed(1)) << picker().text().toStdString();
    EXPECT_EQ(picker().results()[0].name, "Sennheiser HD 650");
    EXPECT_TRUE(picker().retry().isHidden());
    // No match is not a failure: nothing to try again.
    picker().field().clear();
    type("zzz");
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().text() == "No matches for \u201Czzz\u201D.";
    }));
    EXPECT_TRUE(picker().retry().isHidden());
}

// The results server refuses every connection, as on a computer that is offline or a
// server that has gone.
struct HeadphonePageOffline : HeadphonePage {
    void SetUp() override {
        std::string gone;
        {
            zov::testing::FixtureServer away;
            gone = away.base();
        }
        ::setenv("KORVEL_AUTOEQ_URL", gone.c_str(), 1);
        testing::PanelOnKorveld::SetUp();
        ::unsetenv("KORVEL_AUTOEQ_URL");
    }
};

TEST_F(HeadphonePageOffline, TheSearchSaysTheServerCantBeReachedAndOffersToTryAgain) {
    openPage();
    type("hd 650");
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().content() == HeadphonePicker::Content::text && picker().retry().isVisible();
    })) << picker().text().toStdString();
    EXPECT_EQ(picker().text(),
              "AutoEq download: the server can't be reached. Check that this computer is online, then try again.");
    // Still away: trying again says so again, the button still there.
    press(picker().retry());
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().retry().isVisible();
    }));
    EXPECT_EQ(picker().text(),
              "AutoEq download: the server can't be reached. Check that this computer is online, then try again.");
}

TEST_F(HeadphonePage, OnlyTheTextTheTypingRestsOnIsSearchedAndAModelIsInstalledOnce) {
    openPage();
    // Spaces alone ask nothing.
    type("   ");
    EXPECT_EQ(count("autoeq_searched"), 0);
    EXPECT_EQ(picker().content(), HeadphonePicker::Content::text);

    // Typing on within the pause: one search, for the whole text.
    picker().field().clear();
    QTest::keyClicks(&picker().field(), "HD");
    main.advance(std::chrono::milliseconds(200));
    settleAll();
    type(" 650");
    ASSERT_TRUE(listed(1));
    ASSERT_EQ(count("autoeq_searched"), 1);
    EXPECT_EQ(last("autoeq_searched").properties["results"], 1);

    // A second click while the install runs installs nothing more.
    const std::string file = "/" + kHd650 + "/Sennheiser%20HD%20650%20ParametricEQ.txt";
    results.hold(file);
    HeadphoneRow* row = picker().rows()[0];
    press(*row);
    ASSERT_TRUE(until([&] { return results.waiting() == 1; }));
    settleAll();
    ASSERT_EQ(picker().rows().size(), 1u);
    EXPECT_TRUE(row->installing());
    EXPECT_FALSE(row->isEnabled());
    // Its arc turns once a second on the frame source while the install is out: a quarter
    // of a second later it stands a quarter turn on, and is drawn there.
    EXPECT_TRUE(row->turning());
    const double before = row->turn();
    const QImage drawnBefore = row->grab().toImage();
    clock.advance(0.25);
    EXPECT_NEAR(std::fmod(row->turn() - before + 360, 360), 90, 1);
    EXPECT_NE(row->grab().toImage(), drawnBefore);
    press(*row);
    results.release();
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().content() == HeadphonePicker::Content::asking;
    })) << picker().text().toStdString();
    EXPECT_EQ(results.hits(file), 1);
}

TEST_F(HeadphonePage, WhatTheContentAreaShowsFadesInUnlessMotionIsReduced) {
    openPage();
    type("HD 650");
    ASSERT_TRUE(listed(1));
    EXPECT_EQ(picker().contentOpacity(), 1.0);
    // The list gives way to the introduction over the window's frames.
    picker().field().clear();
    EXPECT_EQ(picker().content(), HeadphonePicker::Content::text);
    EXPECT_LT(picker().contentOpacity(), 0.1);
    clock.advance(1.0 / 60);
    EXPECT_GT(picker().contentOpacity(), 0.0);
    EXPECT_LT(picker().contentOpacity(), 1.0);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(picker().contentOpacity(), 1.0);

    // Under reduced motion the list comes at once.
    const bool reduced = ui::ControlEnvironment::reduceMotion();
    ui::ControlEnvironment::setReduceMotion(true);
    QTest::keyClicks(&picker().field(), "HD 650");
    main.advance(std::chrono::milliseconds(260));
    const bool listed = until([&] {
        QCoreApplication::processEvents();
        return picker().rows().size() == 1;
    });
    const double opacity = picker().contentOpacity();
    ui::ControlEnvironment::setReduceMotion(reduced);
    ASSERT_TRUE(listed);
    EXPECT_EQ(opacity, 1.0);
}

TEST_F(HeadphonePage, TasteSlidersKeepToTheirRangesAndStepsAndEachRestIsFitted) {
    ASSERT_NO_FATAL_FAILURE(openFit());
    PersonalFit& fit = *picker().fit();
    const QString minus = QLocale().negativeSign();
    const struct {
        const char* slider;
        double share;
        Taste taste;
        QString bass, treble;
    } clicks[] = {
        {"bass", 1.0, {12, 0}, "+12.0 dB", "0.00 dB/oct"},
        {"treble", 1.0, {12, 1}, "+12.0 dB", "1.00 dB/oct"},
        {"bass", 0.0, {-6, 1}, minus + "6.0 dB", "1.00 dB/oct"},
        {"treble", 0.0, {-6, -1}, minus + "6.0 dB", minus + "1.00 dB/oct"},
    };
    for (const auto& c : clicks) {
        ui::DetentSlider& slider = std::string(c.slider) == "bass" ? fit.bassSlider() : fit.trebleSlider();
        clickSlider(slider, c.share);
        ASSERT_TRUE(fitsReturned());
        EXPECT_EQ(fit.taste(), c.taste) << c.slider << " at " << c.share;
        EXPECT_EQ(fit.bassReadout(), c.bass);
        EXPECT_EQ(fit.trebleReadout(), c.treble);
        EXPECT_TRUE(fit.resetButton().isEnabled());
        EXPECT_TRUE(fit.fitted());
        expectDraftFits(fit.taste());
    }

    // Between the detents the values keep to their steps: 0.5 dB and 0.05 dB per octave.
    for (double share : {0.13, 0.41, 0.58, 0.87}) {
        clickSlider(fit.bassSlider(), share);
        clickSlider(fit.trebleSlider(), share);
        const Taste t = fit.taste();
        EXPECT_DOUBLE_EQ(t.bass * 2, std::round(t.bass * 2)) << share;
        EXPECT_NEAR(t.tilt * 20, std::round(t.tilt * 20), 1e-9) << share;
        EXPECT_TRUE(t.bass >= -6 && t.bass <= 12 && t.tilt >= -1 && t.tilt <= 1) << t.bass << " " << t.tilt;
    }
    ASSERT_TRUE(fitsReturned());
    expectDraftFits(fit.taste());

    // A double click brings a slider back to 0; at 0 and 0, after fits, the correction is
    // fitted once more, which gives back AutoEq's own.
    for (ui::DetentSlider* slider : {&fit.bassSlider(), &fit.trebleSlider()}) {
        QTest::mouseDClick(slider, Qt::LeftButton, {}, slider->rect().center());
        settleAll();
    }
    EXPECT_EQ(fit.taste(), Taste{});
    EXPECT_EQ(fit.bassReadout(), "0.0 dB");
    EXPECT_EQ(fit.trebleReadout(), "0.00 dB/oct");
    EXPECT_FALSE(fit.resetButton().isEnabled());
    ASSERT_TRUE(fitsReturned());
    expectDraftFits(Taste{});

    // Reset does the same for both at once.
    clickSlider(fit.bassSlider(), 0.8);
    clickSlider(fit.trebleSlider(), 0.2);
    ASSERT_TRUE(fitsReturned());
    ASSERT_NE(fit.taste(), Taste{});
    press(fit.resetButton());
    EXPECT_EQ(fit.taste(), Taste{});
    EXPECT_FALSE(fit.resetButton().isEnabled());
    ASSERT_TRUE(fitsReturned());
    expectDraftFits(Taste{});
    EXPECT_FALSE(fit.message());

    // Return is Done; a taste of 0 and 0 reports nothing.
    QTest::keyClick(&picker().field(), Qt::Key_Return);
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().picker() == nullptr;
    }));
    EXPECT_EQ(count("autoeq_personalised"), 0);
}

TEST_F(HeadphonePage, AFailedFitShowsItsSentenceUnderTheSlidersUntilAFitSucceeds) {
    const std::string curve = "/" + kHd650 + "/Sennheiser%20HD%20650.csv";
    results.put(curve, zov::testing::Reply{500, "", {}, {}});
    ASSERT_NO_FATAL_FAILURE(openFit());
    PersonalFit& fit = *picker().fit();
    const auto installed = store->presets.draft().peek()->bands;

    clickSlider(fit.bassSlider(), 1.0);
    ASSERT_TRUE(fitsReturned());
    ASSERT_TRUE(fit.message());
    EXPECT_EQ(*fit.message(), "AutoEq download: HTTP 500 Internal Server Error");
    EXPECT_EQ(fit.shownFailure().toStdString(), *fit.message());
    EXPECT_FALSE(fit.fitted());
    EXPECT_EQ(fit.taste(), (Taste{12, 0})) << "the slider keeps its value";
    EXPECT_EQ(store->presets.draft().peek()->bands, installed) << "the correction stays as it was";
    ui::testing::expectMatchesReference(picker().grab().toImage(), "headphone-page-fit-failed-light", "panel");

    // The next rest after the file is back fits, and the sentence goes.
    results.put(curve, zov::testing::fixture("autoeq/Sennheiser HD 650.csv"));
    clickSlider(fit.trebleSlider(), 1.0);
    ASSERT_TRUE(fitsReturned());
    EXPECT_TRUE(fit.fitted());
    EXPECT_FALSE(fit.message()) << *fit.message();
    EXPECT_TRUE(fit.shownFailure().isEmpty());
    expectDraftFits(Taste{12, 1});

    // Done reports the taste.
    press(fit.doneButton());
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().picker() == nullptr;
    }));
    ASSERT_EQ(count("autoeq_personalised"), 1);
    EXPECT_EQ(last("autoeq_personalised").properties["bass"], 12.0);
    EXPECT_EQ(last("autoeq_personalised").properties["tilt"], 1.0);
}

// Without the personal fit: korveld hosts no plugins.
struct HeadphonePageWithoutFit : HeadphonePage {
    std::vector<std::string> daemonArguments() const override { return {}; }
};

TEST_F(HeadphonePageWithoutFit, AHandedOverSearchAndTheQuestionEndWithThePageClosed) {
    // The index is not there yet: the search's failure is shown, and the next one finds it.
    results.put("/INDEX.md", zov::testing::Reply{500, "", {}, {}});
    // A device notification hands a search over as it opens the page.
    store->headphones.openPicker("HD 650");
    open();
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().picker() != nullptr;
    }));
    EXPECT_EQ(picker().field().text(), "HD 650");
    EXPECT_FALSE(store->headphones.headphoneSearch().peek()) << "taken by the page";
    main.advance(std::chrono::milliseconds(260));
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().text().startsWith("AutoEq download");
    })) << picker().text().toStdString();
    results.put("/INDEX.md", "- [Sennheiser HD 650](./" + kHd650 + ") by oratory1990\n");
    QTest::keyClick(&picker().field(), Qt::Key_Backspace);
    QTest::keyClick(&picker().field(), Qt::Key_0);
    main.advance(std::chrono::milliseconds(260));
    ASSERT_TRUE(listed(1));

    // Typing while the question is open turns it down: nothing becomes the output's.
    press(*picker().rows()[0]);
    ASSERT_TRUE(until([&] {
        settleAll();
        return picker().content() == HeadphonePicker::Content::asking;
    }));
    QTest::keyClick(&picker().field(), Qt::Key_X);
    settleAll();
    EXPECT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
    EXPECT_NE(picker().content(), HeadphonePicker::Content::asking);
    EXPECT_EQ(store->headphones.correctionsOffered().peek().size(), 1u);

    // Asked again for a second install, "Keep as a preset only" closes the page, there
    // being no personal fit to follow.
    QTest::keyClick(&picker().field(), Qt::Key_Backspace);
    main.advance(std::chrono::milliseconds(260));
    ASSERT_TRUE(listed(1));
    ASSERT_NO_FATAL_FAILURE(installAndKeep());
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().picker() == nullptr;
    }));
    EXPECT_FALSE(store->headphones.browsingHeadphones().peek());
    EXPECT_TRUE(outputs()["correction"].is_null()) << json::write(outputs());
    EXPECT_EQ(store->headphones.correctionsOffered().peek().size(), 2u);
}

}  // namespace headphone_page_test
}  // namespace
}  // namespace korvel::app
