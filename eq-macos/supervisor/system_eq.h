#pragma once
// The daemon's handle of the audio engine. Every operation either reads or replaces
// one field of the supervisor state under that field's own short lock, or stores a
// request there and wakes the supervisor thread with one message; only the
// supervisor builds, rebuilds and tears down the engine.
//
// Threads: the daemon's threads call the operations; "korvel-supervisor" runs the
// loop; "korvel-audio-watch" wakes every 250 ms; the audio server's notification
// thread runs the listeners, which only send messages.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "eq-macos/supervisor/supervised.h"
#include "eq-macos/volume/device_volume.h"

namespace korvel::engine {

class SystemEq {
public:
    struct Config {
        std::shared_ptr<audio::Server> server;
        // Builds the engine's work for this supervisor state (called once).
        std::function<std::unique_ptr<EngineWork>(Supervised&)> work;
        std::optional<Chain> wanted;
        std::optional<std::string> output;  // the output the wanted chain was planned for
        SoftwareVolume software;            // the starting software volume levels
        bool gated = true;
        Supervised::OnStatus on_status;
        Supervised::OnApps on_apps;
    };

    // Any thread. Adds the system-object listeners, starts both threads and asks
    // for the first reconcile. Fails with "watch audio property" when one of the
    // default-output and process-list listeners cannot be added. Throws
    // std::runtime_error when a thread cannot be started.
    static std::variant<std::shared_ptr<SystemEq>, Error> create(Config config);

    ~SystemEq();
    SystemEq(const SystemEq&) = delete;
    SystemEq& operator=(const SystemEq&) = delete;

    // Any thread but the engine's. Replaces the re-plan callback; the engine calls
    // it with its lock held, so it must not call `on_replan`.
    void on_replan(std::function<void()> callback);
    // Any thread. The current status with the live fault count.
    Status status();
    // Any thread. The app list last reported.
    std::vector<apps::App> apps();
    // Any thread but the engine's. Hands a chain (none: the neutral chain) with its
    // limiter factory for the output `uid`: handed with its chain id; nothing when
    // there is no engine, a silent engine, another output or nothing new; stale when
    // a stage went stale since planning (nothing remembered).
    Handing set_preset_on(const std::string& uid, std::optional<Chain> chain,
                          std::shared_ptr<eq::StageFactory> factory);
    // The daemon's rate thread. Switches the default output, when it is a DAC, to the
    // offered rate nearest to `asked_hz`, running `before_write` once right before the
    // write: the rate set, none when nothing had to be set (the device is at that rate
    // or another process hogs it), or the failure. Talks to the device directly.
    Result<std::optional<double>> set_sample_rate(const std::function<void()>& before_write, double asked_hz);
    // Any thread. The default output's nominal rate, none when it can't be read. Talks
    // to the device directly.
    std::optional<double> output_rate();
    // Any thread. The rate the server's graph runs at when no rate is forced, none when
    // the server has no such rate.
    std::optional<double> graph_rate();
    // Any thread. The status's note on a held rate goes: nothing plays that asked for one.
    void forget_rate_note();
    // Any thread. Whether the engine plays the chain `id` steadily.
    bool chain_plays(std::uint64_t id);
    // Any thread. The engine health report: totals since the daemon started (cycles,
    // late cycles, overloads, restarts, glitch periods, stalls, engine starts), the
    // last period's processing times, and the running engine's clock and gap figures
    // (none without one). Takes only the `health` lock.
    health::Health health();

    // --- the IO procedure's readings and gain (any thread but the engine's) ---
    // Under the engine lock: exchanges the output peak (linear) and the clip mark;
    // none without an engine.
    std::optional<Shared::Reading> take_level();
    // Under the engine lock: exchanges the smallest limiter gain (linear) for 1.0.
    std::optional<float> take_limiter_gain();
    // What the output's watches take, with one engine lock and no copy of the status:
    // whether the engine runs (as its status says), the live fault count, and with
    // `level` the two exchanges above (none of either without an engine, or without
    // `level`).
    struct OutputLook {
        bool running = false;
        std::uint64_t clipped = 0;
        std::optional<Shared::Reading> level;
        std::optional<float> limiter_gain;
    };
    OutputLook take_output_look(bool level = true);
    // The clipping watch's sleep while nothing clips: arms the engines' bell, looks at
    // the live fault count once more and, when it still is `seen` (the count of the
    // watch's last look), sleeps until an engine's IO thread rings the bell because its
    // count rose, or the handle stops. Takes the engine lock only for that one look.
    // `changed`: the count was no longer `seen` (no sleep); `rang`: the count rose
    // since (a rebuilt engine counts from zero, so it may now stand at or below
    // `seen`); `stopped`: nothing will ring any more.
    enum class ClipWake { changed, rang, stopped };
    ClipWake wait_for_clips(std::uint64_t seen);
    // Under the engine lock: the newest `n` (at most 16,384) analysis samples, oldest
    // first, into `out`; answers the engine's rate, none without an engine.
    std::optional<double> latest_output(float* out, std::size_t n);
    // Turns spectrum analysis on or off: the running engine writes its analysis only
    // while it is on (takes the engine lock alone). Wakes the supervisor when that
    // changed and no chain is wanted (the engine may have to start or go).
    void set_analysis(bool on);
    // Replaces the software volume levels and hands the running engine the gain of
    // its output at once (the slow ramp). Takes `wanted`, then `software`, each
    // alone, then the engine lock.
    void set_software_volume(SoftwareVolume software);

    // --- hushes and rate switches (the daemon's rate and playback threads) ---
    //
    // A switch of the output's rate is asked with `set_sample_rate`: it mutes the
    // engine on the fast ramp before the device is written, and the supervisor then
    // follows the switch and fades the sound back in once the engine has run steadily
    // at the new rate for 300 ms, or after at most 3 s (then the user is told when the
    // device did take the rate). A plain hush (`hush_ahead`) mutes for a fixed time.
    //
    // Mutes a running engine that plays a chain at once, until `duration` has passed
    // (the supervisor then brings the sound back on the fast ramp) or `unhush_ahead`.
    // False, and nothing changes, without such an engine. Takes the engine lock,
    // inside it `hush_until`; then wakes the supervisor.
    bool hush_ahead(audio::Nanos duration);
    // Ends a hush set ahead: unless a rate switch is followed (which decides itself),
    // the sound comes back at once on the fast ramp. Nothing without a hush. Takes
    // `hush_until`, `rate_switch` and the engine lock one after the other.
    void unhush_ahead();
    // Whether the engine runs steadily since the last rate switch: true without a
    // followed switch; true, fading the sound in (fast, once), when the switch is
    // steady or over; false while it is still watched. Takes the engine lock, inside
    // it `software` and then `rate_switch`.
    bool steady();
    // The daemon's release of a held output hand-off that the status reported under
    // "handoff" for the output `uid`: the hush's token lifts the hold of a rebuilt
    // engine (the next reconcile), the gate's token lets its output be heard. True
    // the first time it released something (the supervisor then reconciles).
    bool release_output_handoff(const std::string& uid, std::optional<std::uint64_t> token);

    // --- device volumes (the daemon's threads, never the IO thread) ---
    // A consistent reading of the output `uid`; every failure is none. No lock.
    std::optional<Volume> volume_on(const std::string& uid);
    // A consistent reading that keeps its failure. Holds the status lock through the
    // reading and keeps it in the status when it is of the status's output and not
    // older than the one there.
    VolumeReading reading_on(const std::string& uid);
    // Writes a dB (clamped to the device's range) and/or a mute. No lock.
    std::optional<Error> set_volume_on(const std::string& uid, std::optional<double> db, std::optional<bool> mute);
    // Writes the dB only while the engine plays on `uid` the chain `chain` (so the
    // device is raised only under the chain that cuts as much); otherwise
    // "raise the output's volume under the chain acknowledged for it" with status 0.
    // Holds the engine lock through the write.
    std::optional<Error> raise_volume_on(const std::string& uid, std::uint64_t chain, double db);
    // --- per-app volumes and levelling (the daemon's threads) ---
    // Replaces the whole map of per-app levels (app id to level) and asks the
    // supervisor to place the apps again. Takes `app_volumes` alone.
    void set_app_volumes(std::map<std::string, Level> volumes);
    // Turns per-app levelling on or off; the supervisor looks at the apps again only
    // when that changed. No lock.
    void set_app_leveling(bool on);

    // --- test signals (the daemon's threads) ---
    // Each takes the engine lock and plays only on the output `uid` while the engine
    // plays it steadily: it runs a chain there, is not stopping, has no output
    // hand-off half done, and plays the chain last handed to it. Lease lengths are
    // cut to 2 s; a signal not renewed in time stops by itself.
    //
    // A tone, sweep or noise: its generation, or the refusal ("play the tone with no
    // engine", "play the tone on the output the engine plays", "play a tone on one
    // side of an output with one channel").
    Result<std::uint64_t> play_tone(const std::string& uid, const stimulus::Signal& signal, audio::Nanos lease);
    // Keeps generation `generation` going for `lease` more: the new deadline (on
    // `signal_clock_ns`), or none when it ended or ran out. The level may only fall;
    // a tone glides to `frequency_hz`.
    std::optional<std::uint64_t> renew_tone(const std::string& uid, std::uint64_t generation, audio::Nanos lease,
                                            double level_db, double frequency_hz);
    // The same without extending the lease: whether the generation still runs.
    bool steer_tone(const std::string& uid, std::uint64_t generation, double level_db, double frequency_hz);
    // Measurement noise at `level_db` (held to -12 dBFS) for `lease`: nothing, or the
    // refusal ("play the test signal with no engine", "play the test signal on the
    // output the engine plays").
    std::optional<Error> stimulate(const std::string& uid, audio::Nanos lease, double level_db);
    // Extends running measurement noise at the same level: whether it still plays.
    bool renew_stimulus(const std::string& uid, audio::Nanos lease, double level_db);
    // A capture lease ending at `deadline_ns` (on `signal_clock_ns`, at most 80 ms
    // ahead): starts measurement noise, or with `renew` moves its end. Whether the
    // lease was accepted; a refused renewal says why in `why`, when given.
    bool capture_stimulus(const std::string& uid, std::uint64_t deadline_ns, bool renew, double level_db,
                          std::string* why = nullptr);
    // Ends any signal at once (it fades out over 10 ms). Nothing without an engine.
    void stop_stimulus();
    // The frequency a tone or sweep sounds at now, none when none sounds.
    std::optional<double> tone_hz();
    // Whether the guard keeps cutting the current tone.
    bool tone_limited();
    // The clock that leases and capture deadlines are counted on, in ns.
    std::uint64_t signal_clock_ns();
    // Makes the running engine's measurement noise ready for its first lease without
    // holding the engine lock while it is made (about a tenth of a second the first time
    // in a process). The thread of a request that starts a measurement calls it first.
    // Whether it had to: false without an engine or when the engine has its noise.
    bool prepare_measurement_noise();

    // Any thread but the engine's. Stops both threads and tears the engine down;
    // a second call returns at once.
    void stop();

    // The shared state, for the engine's operations and for tests.
    Supervised& supervised() { return *supervised_; }

private:
    SystemEq() = default;

    std::shared_ptr<Supervised> supervised_;
    MsgSender* sender_ = nullptr;  // lives for the process: listeners' client data
    std::mutex threads_mutex_;
    std::vector<std::thread> threads_;  // guarded by threads_mutex_
};

}  // namespace korvel::engine
