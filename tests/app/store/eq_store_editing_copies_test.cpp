// Edits the store makes and counts: a fitted correction in one grouped edit, aimed edits,
// the edited copies of built-in presets, and the gestures summed up for the usage report.
#include "tests/app/store/eq_store_editing_fixture.h"

TEST_F(StoreEditing, AFittedCorrectionReplacesBandsAndPreampInOneGroupedEdit) {
    // The draft differs from the fit in both bands and preamp, while its description has to
    // survive, so the checks below can tell what a fit replaces from what it leaves alone.
    Preset draft = preset("hp", {band(100, 2), band(1000, -1)});
    draft.description = "AutoEq correction for Model X";
    draft.global = -4;
    daemonLists(*store, {draft});
    store->stateMerge.select(draft.id);
    // Each fit is answered at once; the save of the fitted draft waits.
    auto fitting = [&](double bass, std::string curve) {
        // The reply is queued before the job starts, so the fit request takes it. The save that
        // follows finds no queued reply and stays open, which keeps the daemon's answer out of the
        // checks.
        fake.shared->replies.push_back(FakeTransport::reply(200, curve));
        auto job = spawn(main, store->headphones.fitHeadphone("oratory/Model X", bass, 0.5));
        main.runUntilIdle();
        return job;
    };
    fitting(3, R"({"global":-6.5,"bands":[{"type":0,"bypass":false,"frequency":60,"gain":4,"bandwidth":1}]})");
    EXPECT_EQ(fake.shared->sent.at(0).body, R"({"path":"oratory/Model X","bass":3.0,"tilt":0.5})");
    const Preset& fitted = *store->presets.draft().peek();
    EXPECT_EQ(fitted.global, -6.5);
    ASSERT_EQ(fitted.bands.size(), 1u);
    EXPECT_EQ(fitted.bands[0].frequency, 60);
    EXPECT_TRUE(fitted.autoPreamp);
    EXPECT_EQ(fitted.description, "AutoEq correction for Model X");
    EXPECT_EQ(fake.shared->sent.at(1).url.path(), "/presets");  // the fitted draft is saved
    ASSERT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
    // The one undo step holds the whole draft from before the fit, so a single undo brings back
    // the two bands and the preamp of -4 together.
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric)[0].preset, draft);
    // A second fit right after belongs to the same gesture: still one step.
    fitting(0, R"({"global":-2,"bands":[]})");
    EXPECT_TRUE(store->presets.draft().peek()->bands.empty());
    // The clock has not moved between the two fits, so the second joins the first one's step
    // although it changed the draft again.
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
    // Later, it is a step of its own; the same curve again edits nothing.
    main.advance(1s);
    fitting(0, R"({"global":-3,"bands":[]})");
    main.advance(1s);
    fitting(0, R"({"global":-3,"bands":[]})");
    // Four fits leave two steps: the first two share one, the fit to -3 a second later opens
    // another, and the repeat of -3 changes nothing and so adds none.
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 2u);
}

TEST_F(StoreEditing, AStatusReportsANewAudioErrorAndAnOutsideEqualisersDeviceOnce) {
    std::vector<AnalyticsEvent> captured;
    // The hook keeps the events in order, so the comparison at the end also fails on an extra or
    // repeated event.
    store->outside.analytics->capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
    DeviceStatus s;
    s.outputName = "Desk Speakers";
    store->stateMerge.setStatus(s);
    s.outputName = "EQMac Audio";
    store->stateMerge.setStatus(s);
    store->stateMerge.setStatus(s);
    s.error = "AudioDeviceStart failed: a value was of the wrong size or out of range (-50)";
    store->stateMerge.setStatus(s);
    store->stateMerge.setStatus(s);
    // This message holds a person's name and a device path. It must be reported as the fixed word
    // other, while the earlier message, which has neither, goes out in full.
    s.error = "Jane's headphones failed (status 1) at /dev/snd";
    store->stateMerge.setStatus(s);
    const std::vector<AnalyticsEvent> expected = {
        {"eqmac_detected"},
        {"audio_error", {{"error", "AudioDeviceStart failed: a value was of the wrong size or out of range (-50)"}}},
        {"audio_error", {{"error", "other"}}},  // nothing of a name or a path leaves
    };
    EXPECT_EQ(captured, expected);
    // Only the report is reduced. The status kept for the app still has the complete error text.
    EXPECT_EQ(store->health.status().peek().error, s.error);
}

TEST_F(StoreEditing, AnOpenEditorsSessionFollowsThePresetThatPlays) {
    daemonReads(*store, {preset("a"), preset("b")});
    store->stateMerge.select("a");  // the editor is closed: no session
    EXPECT_FALSE(store->editing.session().peek());
    store->editing.editorOpened();
    store->stateMerge.select("b");
    ASSERT_TRUE(store->editing.session().peek());
    EXPECT_EQ(store->editing.session().peek()->plays, "b");
    // The count is needed because a session restarted on the same preset would still show b as
    // playing. Only the number of starts tells a kept session from a new one.
    const auto starts = store->editing.sessionStarts();
    store->editing.sessionEngineMoved();  // the same preset plays: the session stays
    EXPECT_EQ(store->editing.sessionStarts(), starts);
    store->stateMerge.apply(state("a", 1), true);  // the daemon selected another preset
    EXPECT_EQ(store->editing.session().peek()->plays, "a");
    EXPECT_EQ(store->editing.session().peek()->opened.id, "a");
    // The daemon's change of preset starts exactly one new session, opened on a. Edits aimed at
    // the earlier run stop matching from here on.
    EXPECT_EQ(store->editing.sessionStarts(), starts + 1);
}

TEST_F(StoreEditing, AnAimedEditAppliesOnlyToItsDraftAndRunAndForksABuiltIn) {
    struct Case {
        const char* name;
        bool builtin;
        std::optional<EditTarget> target;  // run 0 is the store's current run
        bool edited;
    };
    const std::vector<Case> cases = {
        {"the draft aimed at", false, EditTarget{"a", 0}, true},
        {"no target: the draft as it is", false, std::nullopt, true},
        {"another preset", false, EditTarget{"b", 0}, false},
        {"an earlier session run", false, EditTarget{"a", -1}, false},
        {"a built-in", true, EditTarget{"a", 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh store, so a dirty flag, an undo step or an edited copy from one
        // case cannot reach the next.
        TearDown();
        SetUp();
        Preset start = preset("a", {band(100, 1)});
        start.builtin = c.builtin;
        daemonLists(*store, {start});
        store->stateMerge.select(start.id);
        auto target = c.target;
        // The table holds run numbers relative to the store's current one, which is known only
        // after the selection. With two starts so far, 0 becomes 2 and matches, while -1 becomes 1
        // and is refused.
        if (target) target->run += store->editing.sessionStarts();
        const bool edited = store->edit(target, nullptr, false, [](Preset& p) { p.bands[0].gain = 5; });
        EXPECT_EQ(edited, c.edited);
        const Preset& now = *store->presets.draft().peek();
        // A refused edit must leave no trace: the gain stays 1 and the draft is not dirty, besides
        // the false result.
        EXPECT_EQ(now.bands[0].gain, c.edited ? 5 : 1);
        EXPECT_EQ(store->presets.dirty().peek(), c.edited);
        // This holds for the built-in case as well, because the edit lands on a copy and the
        // built-in itself is left unchanged.
        EXPECT_FALSE(now.builtin);
        if (c.builtin) {
            EXPECT_NE(now.id, "a");
            EXPECT_EQ(now.name, "Preset a (Edited)");
            ASSERT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
            // The step keeps the built-in itself, with its own id and flag, so undo returns to it
            // and not to an unedited state of the copy.
            EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric)[0].preset, start);
        } else {
            EXPECT_EQ(now.id, "a");
            EXPECT_EQ(now.name, "Preset a");
        }
    }
}

TEST_F(StoreEditing, ABuiltInReusesItsListedEditedCopyAndANewCopyIsBornInTheSession) {
    std::vector<AnalyticsEvent> captured;
    store->outside.analytics->capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
    Preset rock = preset("rock", {band(100)});
    rock.name = "Rock";
    rock.builtin = true;
    // The copy's id has no link to rock; what marks it as the built-in's edited copy is its name,
    // Rock followed by (Edited). Its band at 300 Hz tells its content from the built-in's.
    Preset copy = preset("mine", {band(300)});
    copy.name = "Rock (Edited)";
    daemonLists(*store, {rock, copy});
    store->editing.editorOpened();
    store->stateMerge.select("rock");
    store->editing.startSession();
    ASSERT_TRUE(store->edit(true, [](Preset& p) { p.bands[0].gain = 2; }));
    EXPECT_EQ(store->presets.draft().peek()->id, "mine");
    // The undo step records the id of the reused copy. A fork that makes a new copy leaves this
    // field empty, as checked further down.
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).back().copy, "mine");
    EXPECT_EQ(store->editing.session().peek()->plays, "mine");
    // The edit writes over a preset the user already had, so the session keeps that preset's
    // earlier content under its id.
    EXPECT_EQ(store->editing.session().peek()->before.at("mine"), copy);
    // The reused copy is listed as the daemon has it, selected, and not counted as made.
    EXPECT_EQ(store->presets.presets().peek(), (std::vector<Preset>{rock, copy}));
    EXPECT_EQ(store->presets.selectedID().peek(), "mine");
    EXPECT_TRUE(captured.empty());

    // Without a listed copy, two built-in forks in a row get two new ids, each its own step.
    daemonLists(*store, {rock});
    store->stateMerge.select(rock.id);
    store->editing.startSession();
    ASSERT_TRUE(store->edit(true, [](Preset& p) { p.bands[0].gain = 2; }));
    const std::string first = store->presets.draft().peek()->id;
    // A new copy had no content before the session, so its id goes into the created set and the
    // map of earlier contents stays empty.
    EXPECT_TRUE(store->editing.session().peek()->created.contains(first));
    EXPECT_EQ(store->editing.session().peek()->plays, first);
    EXPECT_TRUE(store->editing.session().peek()->before.empty());
    EXPECT_FALSE(store->editing.undoStacks().peek().at(Kind::parametric).back().copy);
    // Only the new copy is reported. The reuse above sent nothing, so the total is one.
    EXPECT_EQ(captured.size(), 1u);
}

TEST_F(StoreEditing, ADragOnABuiltInFollowsItsEditedCopyAndAnotherOwnersEditEndsIt) {
    Preset rock = preset("rock", {band(100)});
    rock.builtin = true;
    daemonLists(*store, {rock});
    store->stateMerge.select(rock.id);
    // The two integers serve only as distinct addresses; an owner is told from another by its
    // pointer, and the values are not used.
    int owner = 0, other = 0;
    store->drag.holdForDrag(0, &owner);
    // The target is fixed before the fork and names rock. The fork gives the draft a new id, which
    // is why the same target is refused further down.
    const EditTarget first{"rock", store->editing.sessionStarts()};
    ASSERT_TRUE(store->edit(first, &owner, true, [](Preset& p) { p.bands[0].gain = 1; }));
    const std::string copy = store->presets.draft().peek()->id;
    ASSERT_NE(copy, "rock");
    EXPECT_TRUE(store->drag.dragHold.peek());
    // The hold moves to the copy along with the draft. If it still named rock, the rest of the
    // drag would no longer match what it is editing.
    EXPECT_EQ(store->drag.dragTarget, (EditTarget{copy, store->editing.sessionStarts()}));
    // The old target no longer matches; the new one does and keeps the hold.
    EXPECT_FALSE(store->edit(first, &owner, true, [](Preset& p) { p.bands[0].gain = 2; }));
    ASSERT_TRUE(store->edit(EditTarget{copy, store->editing.sessionStarts()}, &owner, true,
                            [](Preset& p) { p.bands[0].gain = 2; }));
    EXPECT_TRUE(store->drag.dragHold.peek());
    // The steps right after the fork share its undo step: undo goes back to the built-in.
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
    // Target and grouping are the same as in the edit before and only the owner differs. The edit
    // is still applied, but it ends the first owner's hold.
    ASSERT_TRUE(store->edit(EditTarget{copy, store->editing.sessionStarts()}, &other, true,
                            [](Preset& p) { p.bands[0].gain = 3; }));
    EXPECT_FALSE(store->drag.dragHold.peek());
}

TEST_F(StoreEditing, EditingTheOutputsCorrectionBandsMarksItEdited) {
    Preset hp = preset("hp", {band(100)});
    daemonLists(*store, {hp});
    store->stateMerge.select(hp.id);
    OutputProfile out;
    out.uid = "usb-1";
    out.correction = "hp";
    store->sound.outputCame(out, std::nullopt);
    // A new name does not alter how the correction sounds, so the output is not marked. The gain
    // change below does, and the mark carries the uid of the output whose correction was edited.
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Renamed"; }));
    EXPECT_FALSE(store->headphones.corrections().editedOn().peek());
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands[0].gain = 4; }));
    EXPECT_EQ(store->headphones.corrections().editedOn().peek(), "usb-1");
}

TEST_F(StoreEditing, ANewEditedCopyIsListedSelectedAndCountedNamingOnlyPlainBuiltInIDs) {
    struct Case {
        std::string id;
        nlohmann::json sent;
    };
    // The report names a built-in only by a plain id. The accepted ones use lowercase letters,
    // digits and hyphens up to 64 characters; one character more, a capital, a space or an empty
    // id makes the reported value null.
    const std::vector<Case> cases = {
        {"bass-boost-2", "bass-boost-2"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), nullptr},
        {"Bass-Boost", nullptr},
        {"bass boost", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TearDown();
        SetUp();
        std::vector<AnalyticsEvent> captured;
        store->outside.analytics->capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
        Preset builtin = preset(c.id, {band(100), band(1000)}, Kind::graphic);
        builtin.name = "Bass";
        builtin.builtin = true;
        daemonLists(*store, {builtin});
        store->stateMerge.select(builtin.id);
        // Removing one of the two bands makes the draft differ from the built-in, so the listed
        // copy with two bands and the draft with one cannot be confused.
        ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands.pop_back(); }));
        const Preset& now = *store->presets.draft().peek();
        // The copy is listed with the built-in's content, not the edit's, and selected.
        ASSERT_EQ(store->presets.presets().peek().size(), 2u);
        // The expected entry is the built-in with only id, name and built-in flag changed, so a
        // stray change to its other compared fields would show.
        Preset listed = builtin;
        listed.id = now.id;
        listed.name = "Bass (Edited)";
        listed.builtin = false;
        EXPECT_EQ(store->presets.presets().peek()[1], listed);
        EXPECT_EQ(now.bands.size(), 1u);
        EXPECT_EQ(store->presets.selectedID().peek(), now.id);
        EXPECT_EQ(store->presets.lastSelected().peek().at(Kind::graphic), now.id);
        // Its save, once the built-in's selection is answered, selects it on the daemon too.
        main.runUntilIdle();
        // The loop below uses one index for both lists, which is right only while each request
        // sent has its own open reply.
        ASSERT_EQ(fake.shared->parked.size(), fake.shared->sent.size());
        // Only the selection is answered. The save is held back until then, so it is the last
        // request sent once the loop has run.
        for (std::size_t i = 0; i < fake.shared->sent.size(); ++i)
            if (fake.shared->sent[i].url.path() == "/presets/select")
                fake.shared->parked[i].resolve(FakeTransport::reply(200, "{}"));
        main.runUntilIdle();
        const HttpRequest& save = fake.shared->sent.back();
        ASSERT_EQ(save.url.path(), "/presets");
        // The save itself carries the selection, so the daemon stores the copy and switches to it
        // in one request.
        EXPECT_EQ(nlohmann::json::parse(*save.body)["select"], true);
        // The event counts two bands, those of the built-in that was copied, though the edit that
        // caused the copy left the draft with one.
        const std::vector<AnalyticsEvent> expected = {
            {"preset_created", {{"kind", "graphic"}, {"source", "edited_builtin"}, {"preset", c.sent}, {"bands", 2}}},
        };
        EXPECT_EQ(captured, expected);
    }
}

TEST_F(StoreEditing, EachGestureIsSummedUpForTheUsageReportAndAPreampMoveCountsAsActing) {
    int acted = 0;
    store->notices.userActed = [&] { ++acted; };
    std::vector<AnalyticsEvent> captured;
    store->outside.analytics->capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
    daemonLists(*store, {preset("a", {band(100), band(1000)})});
    store->stateMerge.select("a");
    // One grouped gesture of three steps, then a rename, then the preamp.
    for (double gain : {1.0, 2.0, 3.0}) {
        // The steps are grouped and 100 ms apart, close enough to count as one gesture with the
        // last gain, 3, as its result.
        ASSERT_TRUE(store->edit(true, [gain](Preset& p) { p.bands[1].gain = gain; }));
        main.advance(100ms);
    }
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Warm"; }));
    // Neither the gain steps nor the rename count as the user acting; of the edits here only the
    // preamp move raises the count.
    EXPECT_EQ(acted, 0);
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.global = -2; }));
    EXPECT_EQ(acted, 1);
    ASSERT_TRUE(store->editing.edits());
    // The three gestures are the gain drag, the rename and the preamp move. The changes are a set,
    // so the drag's three steps add gain once.
    EXPECT_EQ(store->editing.edits()->gestures, 3);
    EXPECT_EQ(store->editing.edits()->changes, (std::set<std::string>{"gain", "name", "preamp"}));
    // Editing while a band plays alone asks for the audition to be sent again.
    store->solo.toggleSolo(0);
    main.runUntilIdle();
    // The flag has to be down before the next edit, otherwise the check after it would pass
    // without the edit having raised it.
    ASSERT_FALSE(store->solo.auditionDirty().peek());  // posted
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands[0].gain = 1; }));
    EXPECT_TRUE(store->solo.auditionDirty().peek());
    store->editing.sendEdits();
    // The summary goes out as one event when asked for, after the solo event. The last gain edit
    // makes it four gestures, but still three changes because gain was already in the set.
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0], (AnalyticsEvent{"band_soloed"}));
    EXPECT_EQ(captured[1], (AnalyticsEvent{"preset_edited", {{"kind", "parametric"},
                                                             {"gestures", 4},
                                                             {"changes", {"gain", "name", "preamp"}},
                                                             {"bands", 2}}}));
}

TEST_F(StoreEditing, RenamingABuiltInNamesItsNewCopy) {
    Preset rock = preset("rock", {band(100)});
    rock.name = "Rock";
    rock.builtin = true;
    daemonLists(*store, {rock});
    store->stateMerge.select(rock.id);
    // The rename forks the built-in and then applies to the copy, so the draft is called Stage and
    // not Rock (Edited), and the built-in keeps its own name.
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Stage"; }));
    EXPECT_EQ(store->presets.draft().peek()->name, "Stage");
    EXPECT_NE(store->presets.draft().peek()->id, "rock");
    // Only the rename counts as a change; making the copy adds nothing of its own to the set.
    EXPECT_EQ(store->editing.edits()->changes, std::set<std::string>{"name"});
    // The listed copy has the built-in's content until the daemon confirms the edit.
    EXPECT_EQ(store->presets.presets().peek().back().name, "Rock (Edited)");
}
