// The headphone correction alone, over the draft's domains, a scripted transport and the
// few domains it reads: the picker's openings counted once each, its closing turning the
// open question down and ending the device notice's picking, a handed-over search taken
// once, the offers kept once in the defaults and read back, and a pick that asks about
// the output it was made on.
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/preset_files.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/support/defaults.h"
#include "app/json/coding.h"
#include "tests/app/run_task.h"
#include "tests/app/store/domains/draft_domains.h"

using namespace korvel::app;
using korvel::app::testing::DraftDomains;
using korvel::app::testing::FakeTransport;

namespace {

// Drives the headphone correction domain against real neighbouring domains, with a scripted
// transport in place of the daemon and a defaults store held in memory. SetUp brings in one
// headphone output, and a test then opens the picker, picks a correction or changes the output and
// reads the domain's observed values. A pick runs as a task on the fixture's executor, so it moves
// only when that is run until idle. The picking and asked members stand in for the device notice,
// which the domain reaches only through callbacks.
struct HeadphonesAlone : ::testing::Test {
    DraftDomains d;
    MemoryDefaults defaults;
    Observed<DeviceStatus> status;
    std::int64_t revision = 0;
    std::optional<std::string> picking;
    std::vector<std::string> asked;
    RemoteDomain remotes{d.shared, {}};
    WindowsDomain windows{d.shared, {}};
    // Member order matters here. volumes and chain call sound.output() while they are built, so
    // sound has to be declared above them, though it is handed both before their constructors have
    // run.
    SoundDomain sound{d.shared, {.plugins = chain,
                                 .windows = windows,
                                 .volumes = volumes,
                                 .inEffect = [] { return std::string("flat"); },
                                 .resync = [] {}}};
    VolumeDomain volumes{d.shared, {.status = status, .output = sound.output()}};
    PluginsDomain chain{d.shared, {.output = sound.output(), .status = status, .remotes = remotes}};
    PresetFiles files{d.shared, d.presets, d.editing, {revision, revision, [] { return nullptr; }, d.deletions}};
    // The gate's predicate below decides whether a late reply still has somewhere to go, by asking
    // the domain for its present state.
    HeadphonesDomain headphones{
        d.shared,
        {sound, chain, d.presets, d.editing, files, windows, d.drag, d.messages.gate,
         [this](const ReplyGate::Target& target) {
             using Kind = ReplyGate::Target::Kind;
             // The payload is the opening's number: a reply meant for opening 1 no longer matches
             // once pickerOpens() is 2. std::get throws if the payload holds another type than its
             // kind implies.
             if (target.kind == Kind::picker) return headphones.pickerOpens() == std::get<std::int64_t>(target.payload);
             if (target.kind == Kind::pick) return headphones.headphonePick().peek().loads(std::get<const void*>(target.payload));
             return true;
         },
         [](const std::optional<EditTarget>&, bool, const std::function<void(Preset&)>&) { return false; },
         [this] { return picking; }, [this] { picking.reset(); }, [this](const std::string& uid) { asked.push_back(uid); }}};

    void SetUp() override {
        d.shared.defaults = &defaults;
        headphones.install();
        sound.outputCame(OutputProfile{.uid = "usb-1", .name = "Desk DAC", .kind = OutputKind::headphones}, std::nullopt);
        // Draining now, before a reply is queued, leaves the one reply pickEarOne queues to the
        // import instead of the curves.
        d.main.runUntilIdle();  // the output's response curves are asked for, and wait
    }
    static Preset correction(std::string id) {
        return Preset{.id = std::move(id), .name = "Ear One", .description = "AutoEq correction for Ear One, measured by Lab."};
    }
    // Picks the Ear One correction, the daemon answering its import with `installed`.
    bool pickEarOne(const Preset& installed) {
        d.fake.shared->replies.push_back(FakeTransport::reply(200, json::encode(installed)));
        // Stays empty until the task finishes, which tells a pick that hangs from one that
        // returned false.
        std::optional<bool> out;
        // Captures nothing on purpose: parameters are copied into the coroutine's frame, while
        // captures would stay behind in the lambda object.
        auto body = [](HeadphonesDomain* h, std::optional<bool>* out) -> Task<void> {
            auto picking = h->pickHeadphone(Headphone{"Ear One", "Lab", "lab/ear-one"}, false);
            *out = co_await std::move(picking);
        };
        spawn(d.main, body(&headphones, &out));
        d.main.runUntilIdle();
        EXPECT_TRUE(out.has_value());
        return out.value_or(false);
    }
};

}  // namespace

TEST_F(HeadphonesAlone, APickAsksAboutItsOutputAndClosingThePickerTurnsTheQuestionDown) {
    headphones.browse(true);
    // Opening a picker that is already open is not a new opening, so the count stays at 1.
    headphones.browse(true);
    EXPECT_EQ(headphones.pickerOpens(), 1);
    EXPECT_TRUE(pickEarOne(correction("c1")));
    ASSERT_EQ(headphones.headphonePick().peek().state(), HeadphonePick::Case::asking);
    EXPECT_EQ(headphones.headphoneAskOutput(), "Desk DAC");
    EXPECT_EQ(asked, (std::vector<std::string>{"usb-1"}));

    picking = "usb-1";
    headphones.browse(false);
    EXPECT_EQ(headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
    EXPECT_FALSE(picking) << "the device notice's picking ends with the picker";
    // Answered no: recorded for that output, kept in the defaults, nothing assigned.
    EXPECT_EQ(headphones.correctionsOffered().peek(), (std::set<std::string>{"usb-1\nc1"}));
    // An entry is the output's uid, a newline and the preset's id, so the same correction can
    // still be offered on another output.
    EXPECT_EQ(defaults.texts("correctionsOffered"), (std::vector<std::string>{"usb-1\nc1"}));
    // Assigning a correction would post to the output's own path, so no request there means the
    // answer was taken as no.
    for (const auto& r : d.fake.shared->sent) EXPECT_NE(r.url.path().toStdString(), "/outputs/usb-1");
    headphones.browse(true);
    EXPECT_EQ(headphones.pickerOpens(), 2);
}

TEST_F(HeadphonesAlone, AQuestionGoesWithItsOutput) {
    EXPECT_TRUE(pickEarOne(correction("c1")));
    ASSERT_EQ(headphones.headphonePick().peek().state(), HeadphonePick::Case::asking);
    sound.outputCame(OutputProfile{.uid = "usb-1", .kind = OutputKind::headphones}, std::nullopt);  // renamed
    // There is no store here to pass the news on, so the test calls this after outputCame. The uid
    // is unchanged, so the question stays and only its label falls back, the profile having no
    // name.
    headphones.outputChanged();
    EXPECT_EQ(headphones.headphoneAskOutput(), "This output");
    sound.outputCame(OutputProfile{.uid = "hdmi-2", .kind = OutputKind::speakers}, std::nullopt);
    headphones.outputChanged();  // as the store tells it of every output
    EXPECT_EQ(headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
    headphones.answerHeadphoneAsk(true);
    // Even a yes does nothing once the pick is idle. Unlike closing the picker, losing the output
    // records no offer.
    EXPECT_TRUE(headphones.correctionsOffered().peek().empty());
}

TEST_F(HeadphonesAlone, AHandedOverSearchOpensThePickerAndIsTakenOnce) {
    headphones.openPicker("HD 650");
    EXPECT_TRUE(headphones.browsingHeadphones().peek());
    EXPECT_EQ(headphones.takeSearch(), "HD 650");
    // Taking the search clears it, so a picker opened later does not start from an old one.
    EXPECT_FALSE(headphones.takeSearch());
    EXPECT_FALSE(headphones.headphoneSearch().peek());
}

TEST_F(HeadphonesAlone, OffersAreKeptOnceAndReadBackAndAnythingButTextsReadsAsNone) {
    const OutputProfile dac{.uid = "usb-1"}, hdmi{.uid = "hdmi-2"};
    headphones.offered("c1", dac);
    headphones.offered("c1", dac);
    // Three calls leave two entries, because the repeated pair of c1 and usb-1 collapses in the
    // set.
    headphones.offered("c2", hdmi);
    const std::set<std::string> both{"usb-1\nc1", "hdmi-2\nc2"};
    EXPECT_EQ(headphones.correctionsOffered().peek(), both);
    // A second domain over the same defaults plays the part of a restart. Its last callbacks are
    // left empty, as reading the offers back needs none of them.
    HeadphonesDomain again{d.shared, {sound, chain, d.presets, d.editing, files, windows, d.drag, d.messages.gate,
                                      [](const ReplyGate::Target&) { return true; }, {}, {}, {}, {}}};
    again.readDefaults();
    EXPECT_EQ(again.correctionsOffered().peek(), both);
    // A single text replaces the list of texts under the same key. Reading it must also drop the
    // two offers already loaded, not keep them.
    defaults.set("correctionsOffered", std::string("usb-1\nc1"));
    again.readDefaults();
    EXPECT_TRUE(again.correctionsOffered().peek().empty());
}
