#pragma once
// The adapter plugin authors link into their plugin: it turns a C++ plugin type into the
// thirteen entries of the plugin table, with the status request, reply ownership, fault
// slots and the isolation of exceptions thrown by plugin code.
//
// A plugin type P supplies:
//   static constexpr const char* id;                 the plugin id, static storage
//   P();                                             the instance's defaults
//   Answer handle(std::string_view request);         control thread; never concurrent
//                                                    with stage()/bands() of the instance
//   std::unique_ptr<Stage> stage(uint32_t channels, double rate_hz);   null: no stage
// optionally:
//   std::unique_ptr<Stage> bands(std::string_view request, uint32_t channels,
//                                double rate_hz);    a stage from a bands request
//   std::optional<std::string> fault();              leading fault of the status reply
//   std::optional<std::string> stage_preparation();  the status reply's
//                                                    "stage_preparation": "running" while
//                                                    a stage stands in for one still being
//                                                    prepared, "ready" once when it is
// and P::Stage supplies (all on the audio thread):
//   void tick(double* frame, uint32_t channels);     one frame in place
//   void inherit(Stage& old);                        take over an older stage's state
//   uint32_t latency() const;  uint64_t history() const;
//
// What happens to an exception that escapes plugin code:
// - from handle() or fault(): the reply is {"error":"plugin panicked"};
// - from stage(): no stage, the instance's stage fault says so, one line on stderr;
// - from a tick: the frame leaves as it entered (8 channels restored, the rest
//   silenced), the stage passes frames unchanged from then on, and the instance's
//   status reports the first such exception as "panicked";
// - from anything else (create, destroy, stage_free, inherit, latency, history): the
//   process ends, since those entries are noexcept.
//
// A library exports its table with KORVEL_PLUGIN_EXPORT(P); a built-in plugin keeps
// `korvel_plugin::table<P>()` in a constant of its own.

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvel-plugin/api.h"

namespace korvel_plugin {

using Api = ::korvel_api;

// The stage type of a plugin that never touches the sound: the table needs one, though
// the plugin's `stage` never builds it.
struct NoStage {
    void tick(double*, std::uint32_t) noexcept {}
    void inherit(NoStage&) noexcept {}
    std::uint32_t latency() const noexcept { return 0; }
    std::uint64_t history() const noexcept { return 0; }
};

// What a plugin's handler answers: a reply text (a JSON object) or an error text, which
// the adapter sends as {"error":"<text>"}.
struct Answer {
    std::string text;
    bool is_error = false;

    static Answer reply(std::string text) { return {std::move(text), false}; }
    static Answer error(std::string text) { return {std::move(text), true}; }
};

// The text as a JSON string literal: `"` and `\` escaped, characters below U+0020 as
// \u00XX with lowercase hexadecimal digits, everything else copied unchanged.
std::string json_string(std::string_view text);

// The text of an exception: what() of a std::exception, a thrown C string or
// std::string, else "no message".
std::string message(const std::exception_ptr& payload);

// The first exception thrown by a tick of any stage of one instance. Set once; shared
// by the instance and its stages, it lives until the last of them is gone.
// offer(): audio thread, never blocks or allocates. message(): any thread.
class Panicked {
public:
    void offer(std::exception_ptr payload) noexcept;
    std::optional<std::string> message() const;

private:
    // 0 empty, 1 being written by the one thread that won the swap, 2 set.
    std::atomic<int> state_{0};
    std::exception_ptr payload_;  // written once before state_ becomes 2
};

// A text slot with a lock of its own: the status reply reads it from whichever thread
// asks while stage building writes it.
class FaultSlot {
public:
    void set(std::string text);
    void clear();
    std::optional<std::string> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;  // guarded by mutex_
};

// A stage's frames processed in place within the daemon's own process: `count` frames
// of `channels` doubles, one after the other, as `stage_tick` on each in turn. Only
// built-in plugins have it; it is not part of the table.
using FramesEntry = void (*)(korvel_stage* stage, double* frames, std::size_t count, std::size_t channels) noexcept;

namespace detail {

bool valid_utf8(std::string_view bytes) noexcept;
// The bytes without Unicode white space at either end; the bytes must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text) noexcept;
// The status reply: {"fault":...,"panicked":...,"stage_preparation":...} with the
// members that are present.
std::string status_text(const std::optional<std::string>& own_fault, const FaultSlot& stage_fault,
                        const FaultSlot& bands_fault, const Panicked& panicked,
                        const std::optional<std::string>& stage_preparation = std::nullopt);
// Copies the answer into a buffer of exactly its length for the host.
std::uint8_t* hand_out(std::string_view answer, std::uint64_t* reply_len) noexcept;
// Shared by every table this copy of the adapter makes.
void free_reply(std::uint8_t* reply, std::uint64_t reply_len) noexcept;
void report_stage_panic(const char* id, const std::string& fault) noexcept;

inline constexpr std::string_view kStatusRequest = R"({"type":"status"})";
inline constexpr std::size_t kRestoredChannels = 8;

template <class S>
concept HasTickFrames = requires(S& s, double* frames, std::size_t count) {
    { s.tick_frames(frames, count, count) } noexcept;
};

template <class P>
concept HasBands = requires(P& p, std::string_view request, std::uint32_t channels, double rate) {
    p.bands(request, channels, rate);
};

template <class P>
concept HasFault = requires(P& p) {
    { p.fault() } -> std::convertible_to<std::optional<std::string>>;
};

template <class P>
concept HasStagePreparation = requires(P& p) {
    { p.stage_preparation() } -> std::convertible_to<std::optional<std::string>>;
};

template <class P>
struct Instance {
    FaultSlot stage_fault;  // the last failure to build a stage
    FaultSlot bands_fault;  // the last failure to build bands
    std::shared_ptr<Panicked> shared = std::make_shared<Panicked>();
    P plugin;
};

template <class P>
struct Guarded {
    std::unique_ptr<typename P::Stage> stage;
    std::shared_ptr<Panicked> shared;
    // Set by the audio thread after a throwing tick; read by stage_inherit.
    std::atomic<bool> poisoned{false};
};

template <class P>
struct Entries {
    using Inst = Instance<P>;
    using Stage = Guarded<P>;

    static Inst* inst(korvel_instance* p) noexcept { return reinterpret_cast<Inst*>(p); }
    static Stage* stage(korvel_stage* p) noexcept { return reinterpret_cast<Stage*>(p); }

    static korvel_instance* create() noexcept {
        return reinterpret_cast<korvel_instance*>(new Inst());
    }

    static void destroy(korvel_instance* instance) noexcept { delete inst(instance); }

    static std::string status(Inst& in) {
        std::optional<std::string> own;
        if constexpr (HasFault<P>) own = in.plugin.fault();
        std::optional<std::string> preparation;
        if constexpr (HasStagePreparation<P>) preparation = in.plugin.stage_preparation();
        return status_text(own, in.stage_fault, in.bands_fault, *in.shared, preparation);
    }

    static std::uint8_t* handle(korvel_instance* instance, const std::uint8_t* request,
                                std::uint64_t request_len, std::uint64_t* reply_len) noexcept {
        Inst& in = *inst(instance);
        std::string_view bytes(reinterpret_cast<const char*>(request),
                               static_cast<std::size_t>(request_len));
        if (request_len == 0) bytes = {};
        std::string answer;
        if (!valid_utf8(bytes)) {
            answer = R"({"error":)" + json_string("request is not UTF-8") + "}";
            return hand_out(answer, reply_len);
        }
        try {
            if (trim_unicode_space(bytes) == kStatusRequest) {
                answer = status(in);
            } else {
                Answer a = in.plugin.handle(bytes);
                answer = a.is_error ? R"({"error":)" + json_string(a.text) + "}" : std::move(a.text);
            }
        } catch (...) {
            answer = R"({"error":"plugin panicked"})";
        }
        return hand_out(answer, reply_len);
    }

    static korvel_stage* wrap(Inst& in, std::unique_ptr<typename P::Stage> built) noexcept {
        if (!built) return nullptr;
        auto* guarded = new Stage{std::move(built), in.shared};
        return reinterpret_cast<korvel_stage*>(guarded);
    }

    static korvel_stage* stage_new(korvel_instance* instance, std::uint32_t channels,
                                   double rate_hz) noexcept {
        Inst& in = *inst(instance);
        std::unique_ptr<typename P::Stage> built;
        std::optional<std::string> fault;
        try {
            built = in.plugin.stage(channels, rate_hz);
        } catch (...) {
            built.reset();
            fault = "building its stage panicked: " + message(std::current_exception());
        }
        if (fault) {
            report_stage_panic(P::id, *fault);
            in.stage_fault.set(*fault);
        } else {
            in.stage_fault.clear();
        }
        return wrap(in, std::move(built));
    }

    static korvel_stage* bands_new(korvel_instance* instance, const std::uint8_t* request,
                                   std::uint64_t request_len, std::uint32_t channels,
                                   double rate_hz) noexcept {
        Inst& in = *inst(instance);
        std::string_view bytes(reinterpret_cast<const char*>(request),
                               static_cast<std::size_t>(request_len));
        if (request_len == 0) bytes = {};
        if (!valid_utf8(bytes)) {
            in.bands_fault.set("its bands request is not UTF-8");
            return nullptr;
        }
        in.bands_fault.clear();
        if constexpr (HasBands<P>) {
            std::unique_ptr<typename P::Stage> built;
            try {
                built = in.plugin.bands(bytes, channels, rate_hz);
            } catch (...) {
                // Treated like a failed stage build: no bands, and the status says why.
                built.reset();
                std::string fault = "building its bands panicked: " + message(std::current_exception());
                report_stage_panic(P::id, fault);
                in.bands_fault.set(std::move(fault));
            }
            return wrap(in, std::move(built));
        } else {
            (void)channels;
            (void)rate_hz;
            return nullptr;
        }
    }

    static void stage_free(korvel_stage* s) noexcept { delete stage(s); }

    static void stage_inherit(korvel_stage* new_stage, korvel_stage* old_stage) noexcept {
        Stage& fresh = *stage(new_stage);
        Stage& old = *stage(old_stage);
        if (fresh.poisoned.load(std::memory_order_relaxed) ||
            old.poisoned.load(std::memory_order_relaxed)) {
            return;
        }
        fresh.stage->inherit(*old.stage);
    }

    static void stage_tick(korvel_stage* s, double* frame, std::uint32_t channels) noexcept {
        Stage& st = *stage(s);
        if (st.poisoned.load(std::memory_order_relaxed)) return;
        const std::size_t kept = std::min<std::size_t>(channels, kRestoredChannels);
        double saved[kRestoredChannels];
        std::copy_n(frame, kept, saved);
        try {
            st.stage->tick(frame, channels);
        } catch (...) {
            std::copy_n(saved, kept, frame);
            std::fill(frame + kept, frame + channels, 0.0);
            st.poisoned.store(true, std::memory_order_relaxed);
            st.shared->offer(std::current_exception());
        }
    }

    // The frames in one call to the stage's `tick_frames`; a poisoned stage passes them
    // unchanged, as stage_tick would.
    static void stage_frames(korvel_stage* s, double* frames, std::size_t count, std::size_t channels) noexcept
        requires HasTickFrames<typename P::Stage>
    {
        Stage& st = *stage(s);
        if (st.poisoned.load(std::memory_order_relaxed)) return;
        st.stage->tick_frames(frames, count, channels);
    }

    static std::uint32_t stage_latency(korvel_stage* s) noexcept { return stage(s)->stage->latency(); }
    static std::uint64_t stage_history(korvel_stage* s) noexcept { return stage(s)->stage->history(); }
};

}  // namespace detail

// The complete ABI 3 table of a plugin type.
template <class P>
constexpr Api table() {
    using E = detail::Entries<P>;
    return Api{
        KORVEL_ABI,          P::id,
        &E::create,          &E::destroy,
        &E::handle,          &detail::free_reply,
        &E::stage_new,       &E::stage_free,
        &E::stage_inherit,   &E::stage_tick,
        &E::stage_latency,   &E::bands_new,
        &E::stage_history,
    };
}

// The in-process frames entry of plugin type P's stages, for a built-in plugin.
template <class P>
    requires detail::HasTickFrames<typename P::Stage>
constexpr FramesEntry frames_entry() {
    return &detail::Entries<P>::stage_frames;
}

}  // namespace korvel_plugin

// Exports the table of plugin type P as the library's `korvel_plugin` symbol. Use once,
// at namespace scope, in one source file of a plugin library.
#define KORVEL_PLUGIN_EXPORT(P)                                                       \
    namespace korvel_plugin_export {                                                  \
    extern "C" __attribute__((visibility("default"))) const ::korvel_api korvel_plugin = \
        ::korvel_plugin::table<P>();                                                  \
    }
