/*
 * Drives the plugin adapter through its C function table with small hand-written plugins, and
 * checks what a host sees: replies, status texts, null stages and restored frames. Probe is
 * steered by text requests, so a test first asks it to misbehave and then builds or ticks a stage.
 * Host owns one instance and goes through the table for its calls. Faults and panics are kept per
 * instance, so the status request is how most tests read the effect of an earlier call.
 */
#include "korvel-plugin/adapter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// C linkage is needed because the definitions are compiled as C; with C++ name mangling the linker
// would not find them.
extern "C" std::size_t korvel_api_size_in_c(void);
extern "C" std::size_t korvel_api_history_offset_in_c(void);

namespace {

using korvel_plugin::Answer;

// A plugin whose behaviour the test steers through its requests.
struct Probe {
    static constexpr const char* id = "probe";

    struct Stage {
        double gain = 2.0;
        int fail_after = -1;  // ticks before the throwing one; -1 never
        std::string what;
        // Counts completed ticks only, since a throwing tick leaves before the increment. The
        // inheritance test reads it to see whose state was taken.
        long ticks = 0;

        void tick(double* frame, std::uint32_t channels) {
            // Scribble first, so a restored frame proves the adapter put the input back.
            for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
            // With fail_after 2, the ticks numbered 0 and 1 complete and the third one throws,
            // after the frame has already been scaled.
            if (fail_after >= 0 && ticks == fail_after) throw std::runtime_error(what);
            ++ticks;
        }
        void inherit(Stage& old) { ticks = old.ticks; }
        std::uint32_t latency() const { return 5; }
        std::uint64_t history() const { return 9; }
    };

    // Empty means no fault. The adapter puts this text in front of its own build faults in the
    // status reply.
    std::optional<std::string> own_fault;
    std::string stage_throws;
    int fail_after = -1;
    std::string fail_text = "tick broke";

    // Requests with a known prefix change the probe's settings and answer {}; anything unknown is
    // echoed back as a JSON string, which shows exactly which bytes reached the handler.
    Answer handle(std::string_view request) {
        std::string r(request);
        if (r == "refuse") return Answer::error("bad \x01 caf\xc3\xa9 \"q\" \\");
        if (r == "throw") throw std::runtime_error("handler broke");
        if (r == "throw-int") throw 7;
        if (r == "empty") return Answer::reply("");
        if (r.rfind("fault:", 0) == 0) {
            // The prefix is six characters long, so "fault:x" stores x, while a bare "fault:"
            // clears the fault instead of storing an empty text.
            own_fault = r.size() > 6 ? std::optional(r.substr(6)) : std::nullopt;
            return Answer::reply("{}");
        }
        if (r.rfind("stage-throws:", 0) == 0) {
            stage_throws = r.substr(13);
            return Answer::reply("{}");
        }
        if (r.rfind("fail-after:", 0) == 0) {
            fail_after = std::stoi(r.substr(11));
            return Answer::reply("{}");
        }
        if (r.rfind("fail-text:", 0) == 0) {
            fail_text = r.substr(10);
            return Answer::reply("{}");
        }
        return Answer::reply("{\"echo\":" + korvel_plugin::json_string(r) + "}");
    }

    // Copies the failure settings into the new stage. Later requests therefore change only stages
    // built afterwards, which lets one instance hold failing and healthy stages side by side.
    std::unique_ptr<Stage> stage(std::uint32_t, double) {
        // The word int selects a payload that is not a std::exception and carries no text.
        if (stage_throws == "int") throw 42;
        if (!stage_throws.empty()) throw std::runtime_error(stage_throws);
        auto s = std::make_unique<Stage>();
        s->fail_after = fail_after;
        s->what = fail_text;
        return s;
    }

    std::unique_ptr<Stage> bands(std::string_view request, std::uint32_t, double) {
        auto s = std::make_unique<Stage>();
        // The gain equals the request's length in bytes, so a stage built from "{}" doubles its
        // input.
        s->gain = static_cast<double>(request.size());
        return s;
    }

    std::optional<std::string> fault() { return own_fault; }
};

// A plugin without bands or a fault of its own.
struct Plain {
    static constexpr const char* id = "plain";
    struct Stage {
        void tick(double*, std::uint32_t) {}
        void inherit(Stage&) {}
        std::uint32_t latency() const { return 0; }
        std::uint64_t history() const { return 0; }
    };
    Answer handle(std::string_view) { return Answer::reply("{}"); }
    // A null stage without an exception is a valid answer: the status stays {} afterwards, as the
    // test with kPlain checks.
    std::unique_ptr<Stage> stage(std::uint32_t, double) { return nullptr; }
};

// Being constexpr, both tables must be computable at compile time, with no start-up code in the
// plugin library.
constexpr korvel_plugin::Api kProbe = korvel_plugin::table<Probe>();
constexpr korvel_plugin::Api kPlain = korvel_plugin::table<Plain>();

// Talks to one instance through the table only, as a host does.
class Host {
public:
    // Holds the table by reference, so the table must outlive the host; both tables here have
    // static storage.
    explicit Host(const korvel_plugin::Api& api = kProbe) : api_(api), instance_(api.create()) {}
    ~Host() { api_.destroy(instance_); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    std::string ask(std::string_view request) {
        // Starts at a junk value so that a handler which forgot to write the length would give a
        // wrong text.
        std::uint64_t len = 12345;
        std::uint8_t* reply = api_.handle(instance_, reinterpret_cast<const std::uint8_t*>(request.data()),
                                          request.size(), &len);
        EXPECT_NE(reply, nullptr);
        // The bytes are copied before free_reply, which gets back the same pointer and the same
        // length the table handed out.
        std::string text(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(len));
        api_.free_reply(reply, len);
        return text;
    }

    // The caller owns the returned stage and has to free it through the table before the host goes
    // out of scope.
    korvel_stage* stage(std::uint32_t channels = 2) { return api_.stage_new(instance_, channels, 48000.0); }
    korvel_stage* bands(std::string_view request) {
        return api_.bands_new(instance_, reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), 2,
                              48000.0);
    }
    const korvel_plugin::Api& api() const { return api_; }

private:
    const korvel_plugin::Api& api_;
    korvel_instance* instance_;
};

TEST(PluginTable, LayoutIsPinnedInCAndCpp) {
    struct Row {
        std::size_t offset;
        std::size_t expected;
    };
    // Thirteen entries of eight bytes give 13 * 8 = 104 bytes. New entries may only be appended,
    // because a host finds each function by its offset.
    const Row rows[] = {
        {offsetof(korvel_api, abi), 0},         {offsetof(korvel_api, id), 8},
        {offsetof(korvel_api, create), 16},     {offsetof(korvel_api, destroy), 24},
        {offsetof(korvel_api, handle), 32},     {offsetof(korvel_api, free_reply), 40},
        {offsetof(korvel_api, stage_new), 48},  {offsetof(korvel_api, stage_free), 56},
        {offsetof(korvel_api, stage_inherit), 64}, {offsetof(korvel_api, stage_tick), 72},
        {offsetof(korvel_api, stage_latency), 80}, {offsetof(korvel_api, bands_new), 88},
        {offsetof(korvel_api, stage_history), 96},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].offset, rows[i].expected) << "word " << i;
    EXPECT_EQ(sizeof(korvel_api), 104u);
    // These two values come from the C compiler, so a difference between the languages shows up
    // here even when each side is consistent with itself.
    EXPECT_EQ(korvel_api_size_in_c(), 104u);
    EXPECT_EQ(korvel_api_history_offset_in_c(), 96u);
    EXPECT_EQ(KORVEL_HISTORY_UNKNOWN, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(kProbe.abi, 3u);
    EXPECT_STREQ(kProbe.id, "probe");
    EXPECT_EQ(kProbe.free_reply, kPlain.free_reply) << "every table of one adapter copy shares free_reply";
}

TEST(PluginTable, HandleAnswersByTheRules) {
    Host host;
    struct Row {
        std::string request;
        std::string reply;
    };
    const std::vector<Row> rows = {
        {"\xff{}", R"({"error":"request is not UTF-8"})"},
        {R"({"type":"status"})", "{}"},
        {" \n\t{\"type\":\"status\"}\r\n ", "{}"},
        // Unicode white space too: no-break space before, ideographic space after.
        {"\xc2\xa0{\"type\":\"status\"}\xe3\x80\x80", "{}"},
        // Not bytewise the status request: the plugin's own handler answers it.
        {R"({"type": "status"})", R"({"echo":"{\"type\": \"status\"}"})"},
        {" x ", R"({"echo":" x "})"},
        {"refuse", "{\"error\":\"bad \\u0001 caf\xc3\xa9 \\\"q\\\" \\\\\"}"},
        {"throw", R"({"error":"plugin panicked"})"},
        {"throw-int", R"({"error":"plugin panicked"})"},
        {"", R"({"echo":""})"},
    };
    for (const auto& row : rows) EXPECT_EQ(host.ask(row.request), row.reply) << row.request;
    // A handler exception is not a stage panic: the status stays clean.
    EXPECT_EQ(host.ask(R"({"type":"status"})"), "{}");
}

TEST(PluginTable, EmptyReplyIsNonNullAndOwnsNothing) {
    korvel_instance* instance = kProbe.create();
    const std::string request = "empty";
    std::uint64_t len = 99;
    std::uint8_t* first = kProbe.handle(instance, reinterpret_cast<const std::uint8_t*>(request.data()),
                                        request.size(), &len);
    EXPECT_EQ(len, 0u);
    ASSERT_NE(first, nullptr);
    std::uint8_t* second = kProbe.handle(instance, reinterpret_cast<const std::uint8_t*>(request.data()),
                                         request.size(), &len);
    // The table hands out the same address for both empty replies, so releasing it twice below
    // must have no effect.
    EXPECT_EQ(first, second) << "one dummy that owns nothing";
    kProbe.free_reply(first, 0);
    kProbe.free_reply(second, 0);
    kProbe.destroy(instance);
}

TEST(PluginTable, StatusJoinsFaultsInOrderAndReportsTheFirstPanic) {
    Host host;
    ASSERT_EQ(host.ask("fault:own trouble"), "{}");
    ASSERT_EQ(host.ask("stage-throws:no stage today"), "{}");
    EXPECT_EQ(host.stage(), nullptr);
    // The byte C3 opens a two-byte sequence and "(" cannot continue it. The request is refused as
    // bad UTF-8 and recorded in the bands slot, apart from the stage slot.
    EXPECT_EQ(host.bands("\xc3("), nullptr);
    EXPECT_EQ(host.ask(R"({"type":"status"})"),
              R"({"fault":"own trouble; building its stage panicked: no stage today; its bands request is not UTF-8"})");

    // A later successful build clears each slot.
    ASSERT_EQ(host.ask("stage-throws:"), "{}");
    // The plugin's own fault is not tied to a build, so it has to be cleared by request; the other
    // two slots clear when the builds below succeed.
    ASSERT_EQ(host.ask("fault:"), "{}");
    korvel_stage* ok = host.stage();
    korvel_stage* bands = host.bands("{}");
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(bands, nullptr);
    EXPECT_EQ(host.ask(R"({"type":"status"})"), "{}");
    host.api().stage_free(ok);
    host.api().stage_free(bands);
}

TEST(PluginTable, StageBuildThrowingANonTextGivesNoMessage) {
    Host host;
    host.ask("stage-throws:int");
    // Capture starts after the steering request, so the text compared below is the output of the
    // failed build alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(host.stage(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "plugin probe: building its stage panicked: no message; it processes nothing\n");
    EXPECT_EQ(host.ask(R"({"type":"status"})"), R"({"fault":"building its stage panicked: no message"})");
}

TEST(PluginTable, ThrowingTickRestoresEightChannelsSilencesTheRestAndPoisons) {
    Host host;
    host.ask("fail-after:2");
    // Ten channels are two more than the eight the adapter can restore, so one frame shows both
    // the restored and the silenced part.
    korvel_stage* stage = host.stage(10);
    ASSERT_NE(stage, nullptr);
    const auto& api = host.api();
    auto input = [](int frame) {
        std::vector<double> f(10);
        // Each channel of each frame gets its own value, for example 203.5 for channel 3 of frame
        // 2, so a swapped channel or a stale frame cannot pass as the right one.
        for (int c = 0; c < 10; ++c) f[c] = frame * 100 + c + 0.5;
        return f;
    };
    for (int frame = 0; frame < 2; ++frame) {
        auto f = input(frame);
        api.stage_tick(stage, f.data(), 10);
        EXPECT_DOUBLE_EQ(f[9], 2 * input(frame)[9]) << "healthy ticks process";
    }
    auto f = input(2);
    api.stage_tick(stage, f.data(), 10);
    // The probe doubled all ten values before it threw. Channels 0 to 7 get their input back, and
    // 8 and 9 become zero, because processed leftovers must not be heard.
    for (int c = 0; c < 8; ++c) EXPECT_EQ(f[c], input(2)[c]) << "channel " << c;
    EXPECT_EQ(f[8], 0.0);
    EXPECT_EQ(f[9], 0.0);
    for (int frame = 3; frame < 6; ++frame) {
        auto g = input(frame);
        api.stage_tick(stage, g.data(), 10);
        // Once poisoned, the stage is no longer run, so channels 8 and 9 pass through as well;
        // only the frame that failed loses them.
        EXPECT_EQ(g, input(frame)) << "a poisoned stage passes frames unchanged";
    }
    EXPECT_EQ(host.ask(R"({"type":"status"})"), R"({"panicked":"tick broke"})");
    api.stage_free(stage);
    EXPECT_EQ(host.ask(R"({"type":"status"})"), R"({"panicked":"tick broke"})")
        << "the panic stays with the instance after its stage is gone";
}

TEST(PluginTable, FirstPanicOfTheInstanceWinsAndPoisonedStagesInheritNothing) {
    Host host;
    host.ask("fail-after:0");
    // The text is fixed when a stage is built: a carries "first" and b carries "second", although
    // both belong to one instance.
    host.ask("fail-text:first");
    korvel_stage* a = host.stage(1);
    host.ask("fail-text:second");
    korvel_stage* b = host.stage(1);
    host.ask("fail-after:-1");
    korvel_stage* healthy = host.stage(1);
    const auto& api = host.api();
    double x = 1.0;
    api.stage_tick(a, &x, 1);
    api.stage_tick(b, &x, 1);
    // Each failing tick doubled x and then had it restored, so two failures in a row leave it at
    // 1.0.
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(host.ask(R"({"type":"status"})"), R"({"panicked":"first"})");

    // Only healthy stages hand state on.
    korvel_stage* next = host.stage(1);
    // Brings healthy to three completed ticks, a count that differs from the zero of a and b and
    // so tells whose state was inherited.
    for (int i = 0; i < 3; ++i) api.stage_tick(healthy, &x, 1);
    api.stage_inherit(next, a);
    api.stage_inherit(next, healthy);
    auto ticks = [&](korvel_stage* s) {
        // Looks behind the opaque handle at the adapter's own wrapper, because the table offers no
        // way to read the tick count. The cast holds only for stages made by Probe's table.
        return reinterpret_cast<korvel_plugin::detail::Guarded<Probe>*>(s)->stage->ticks;
    };
    EXPECT_EQ(ticks(next), 3);
    // Stage b never completed a tick, so taking its state would set the count back from 3 to 0.
    api.stage_inherit(healthy, b);
    EXPECT_EQ(ticks(healthy), 3) << "state from a poisoned stage is not taken";
    EXPECT_EQ(api.stage_latency(next), 5u);
    EXPECT_EQ(api.stage_history(next), 9u);
    for (auto* s : {a, b, healthy, next}) api.stage_free(s);
}

TEST(PluginTable, BandsOfAPluginWithoutThemAreNull) {
    Host host(kPlain);
    // Plain has no bands method, and the table still has to offer a callable entry; it answers
    // null and records no fault.
    EXPECT_EQ(host.bands(R"({"design":"apply","preset":{}})"), nullptr);
    EXPECT_EQ(host.stage(), nullptr);
    EXPECT_EQ(host.ask(R"({"type":"status"})"), "{}");
}

TEST(PluginTable, MessageOfEachPayloadKind) {
    // Throws a copy of its argument and returns the text the adapter reads from it. The string
    // literal decays to a const char pointer when passed by value, which covers that payload kind.
    auto of = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return korvel_plugin::message(std::current_exception());
        }
    };
    EXPECT_EQ(of(std::logic_error("logic")), "logic");
    EXPECT_EQ(of("static text"), "static text");
    EXPECT_EQ(of(std::string("owned text")), "owned text");
    EXPECT_EQ(of(3.5), "no message");
}

struct Fragile {
    static constexpr const char* id = "fragile";
    struct Stage {
        void tick(double*, std::uint32_t) {}
        void inherit(Stage&) {}
        // The latency entry has no recovery, unlike building and ticking a stage, so this
        // exception has to end the process.
        std::uint32_t latency() const { throw std::runtime_error("latency broke"); }
        std::uint64_t history() const { return 0; }
    };
    Answer handle(std::string_view) { return Answer::reply("{}"); }
    std::unique_ptr<Stage> stage(std::uint32_t, double) { return std::make_unique<Stage>(); }
};

TEST(PluginTableDeathTest, ExceptionOutsideTheGuardedEntriesEndsTheProcess) {
    static constexpr korvel_plugin::Api api = korvel_plugin::table<Fragile>();
    // The statement runs in a child process, so the test program itself survives the expected
    // termination.
    EXPECT_DEATH(
        {
            korvel_instance* instance = api.create();
            korvel_stage* stage = api.stage_new(instance, 2, 48000.0);
            api.stage_latency(stage);
        },
        "");
}

}  // namespace
