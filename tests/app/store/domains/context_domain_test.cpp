// The auto presets alone, over the draft's domains, a scripted transport and the few domains
// they read: a choice is shown at once and goes to the daemon as the whole rule set, one send
// at a time, settled by the answer; a choice whose preset went is dropped unsent and said so;
// a full read holds the writes, which go out after it unless the connection moved on.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/store/domains/context_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/windows_domain.h"
#include "tests/app/store/domains/draft_domains.h"

using namespace korvel::app;
using korvel::app::testing::DraftDomains;

namespace {

struct ContextAlone : ::testing::Test {
    DraftDomains d;
    Observed<std::optional<OutputProfile>> output;
    Observed<DeviceStatus> status;
    Observed<std::optional<AppMessage>> lastError;
    int resyncs = 0;
    RemoteDomain remotes{d.shared, {}};
    WindowsDomain windows{d.shared, {}};
    PluginsDomain chain{d.shared, {.output = output, .status = status, .remotes = remotes}};
    SyncDomain sync{d.shared, windows, {}};
    PlaybackDomain playback;
    ContextDomain context{d.shared, sync, chain, d.presets, d.editing, playback, windows,
                          {lastError, [this] { ++resyncs; }, d.deletions}};

    void SetUp() override {
        Plugins plugins;
        plugins.contextEQ = ContextEQSettings{{{"t1", "warm"}}, {}, {}};
        chain.showSettings(plugins);
        context.adopt(plugins.contextEQ, 4);  // the daemon's assignments, as a state brings them
        d.presets.addListed(Preset{.id = "warm", .name = "Warm"});
        d.presets.addListed(Preset{.id = "flat", .name = "Flat"});
    }
    std::optional<std::string> note() {
        const auto n = context.contextAssignmentNote();
        return n ? std::optional(n->english) : std::nullopt;
    }
    std::map<std::string, std::string> shownTracks() const { return chain.plugins().peek()->contextEQ->tracks; }
};

}  // namespace

TEST_F(ContextAlone, AChoiceIsShownAtOnceAndSentAsTheWholeRuleSetOneSendAtATime) {
    context.assignContext(ContextScope::track, "t2", std::string("flat"));
    EXPECT_EQ(shownTracks(), (std::map<std::string, std::string>{{"t1", "warm"}, {"t2", "flat"}}));
    EXPECT_EQ(note(), "Saving auto presets\u2026");
    EXPECT_EQ(d.sent(), (std::vector<std::string>{R"(POST /plugins/context-eq {"tracks":{"t1":"warm","t2":"flat"},"albums":{},"artists":{}})"}));
    context.assignContext(ContextScope::track, "t1", std::nullopt);  // while the first send runs
    EXPECT_EQ(d.sent().size(), 1u);
    ASSERT_TRUE(context.contextSender());

    d.answer(200, R"({"tracks":{"t1":"warm","t2":"flat"},"albums":{},"artists":{}})");
    // The second pass carries the later choice; its answer settles everything.
    ASSERT_EQ(d.sent().size(), 2u);
    EXPECT_EQ(d.sent()[1], R"(POST /plugins/context-eq {"tracks":{"t2":"flat"},"albums":{},"artists":{}})");
    d.answer(200, R"({"tracks":{"t2":"flat"},"albums":{},"artists":{}})");
    EXPECT_FALSE(context.contextAssignments().peek().hasPending());
    EXPECT_FALSE(context.contextSender());
    EXPECT_EQ(shownTracks(), (std::map<std::string, std::string>{{"t2", "flat"}}));
    EXPECT_EQ(note(), std::nullopt);
    // A preset that is not listed is not assigned.
    context.assignContext(ContextScope::album, "a1", std::string("missing"));
    EXPECT_FALSE(context.contextAssignments().peek().hasPending());
}

TEST_F(ContextAlone, AChoiceWhosePresetWentIsDroppedUnsentUntilTheNextChoice) {
    context.assignContext(ContextScope::artist, "a1", std::string("flat"));
    d.presets.unlist("flat");  // gone before the send runs
    EXPECT_TRUE(d.sent().empty()) << "the dropped choice is not sent";
    EXPECT_FALSE(context.contextAssignments().peek().hasPending());
    EXPECT_TRUE(context.contextChoiceDropped());
    EXPECT_EQ(note(), "The preset you chose no longer exists, so that auto preset wasn't saved.");
    context.assignContext(ContextScope::track, "t1", std::nullopt);
    EXPECT_FALSE(context.contextChoiceDropped());
}

TEST_F(ContextAlone, AFullReadHoldsTheWritesWhichGoOutAfterItUnlessTheConnectionMovedOn) {
    context.readStarted();
    EXPECT_TRUE(context.contextAssignmentsSuspended().peek());
    EXPECT_EQ(note(), "Saving auto presets\u2026");
    context.assignContext(ContextScope::track, "t2", std::string("flat"));
    EXPECT_TRUE(d.sent().empty());
    context.resumeAfterRead();
    EXPECT_FALSE(context.contextAssignmentsSuspended().peek());
    EXPECT_EQ(d.sent().size(), 1u);
    d.answer(200, R"({"tracks":{"t1":"warm","t2":"flat"},"albums":{},"artists":{}})");

    context.readStarted();
    context.assignContext(ContextScope::track, "t3", std::string("flat"));
    context.resumeAfterRead();
    d.shared.replyGate().connection += 1;
    EXPECT_EQ(d.sent().size(), 1u) << "not sent into the new connection";
    EXPECT_TRUE(context.contextAssignments().peek().hasPending());
}

TEST(ContextAssignments, AnEmptyScopeIsNothingPendingAndALaterChoiceOutlivesTheSendOfAnEarlierOne) {
    ContextEQAssignments a;
    a.pending[ContextScope::track];
    EXPECT_FALSE(a.hasPending());
    a.record(ContextScope::track, "t", std::string("warm"));
    const ContextEQAssignments::Edits sent = a.pending;
    a.record(ContextScope::track, "t", std::string("flat"));
    a.finish(sent, ContextEQSettings{{{"t", "warm"}}, {}, {}}, 7);
    ASSERT_TRUE(a.hasPending());
    EXPECT_EQ(a.settings()->tracks.at("t"), "flat");
    const ContextEQAssignments::Edits later = a.pending;
    a.finish(later, ContextEQSettings{}, 6);  // an older answer: the snapshot stays
    EXPECT_FALSE(a.hasPending());
    EXPECT_EQ(a.snapshot->tracks.at("t"), "warm");
}
