#pragma once
// Real players for tests on the private PipeWire: pw-play, mpv, paplay and aplay started
// as their own processes, each playing a file of one steady tone, and stopped with the
// test; and pw-record as the recorder a user runs.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/pipewire/test_streams.h"

namespace korvel::testing {

// Writes `seconds` of a sine of `freq_hz` at `dbfs` on both channels, 16-bit at 48 kHz,
// as WAV.
void write_tone(const std::filesystem::path& path, double freq_hz, double dbfs, double seconds);
// The same of the sum of `tones`, each a sine starting at phase 0.
void write_tones(const std::filesystem::path& path, const std::vector<Tone>& tones, double seconds);
// Writes `seconds` of white noise of `dbfs` RMS, the same on both channels, in the same
// format: cross-correlated with what was played, a recording shows each path it took as
// one sharp peak. Files of other seeds hold noises that do not correlate.
void write_noise(const std::filesystem::path& path, double dbfs, double seconds, unsigned seed = 1);
// The samples of such a file, one channel, as a player reads them back.
std::vector<float> noise_samples(double dbfs, double seconds, unsigned seed = 1);

class PlayerProgram {
public:
    // Why such players can't be had here (pw-play, mpv, paplay, aplay or pw-record
    // missing), or none.
    static std::optional<std::string> missing();
    // pw-play playing `file` once, given `options` as well ("--media-role=Event", or
    // "-P" and "{ node.exclusive = true }"); mpv playing it over and over, without a window, its
    // configuration or a terminal, through `ao` ("pipewire" or "pulse"); paplay (a
    // PulseAudio client, given `properties` as "key=value" each) and aplay (an ALSA one)
    // playing it once. Output and errors go to /dev/null.
    static PlayerProgram pw_play(const std::filesystem::path& file, const std::vector<std::string>& env = {},
                                 const std::vector<std::string>& options = {});
    static PlayerProgram mpv(const std::filesystem::path& file, const std::vector<std::string>& env = {},
                             const std::string& ao = "pipewire");
    static PlayerProgram paplay(const std::filesystem::path& file, const std::vector<std::string>& properties = {});
    static PlayerProgram aplay(const std::filesystem::path& file);
    // pw-cat playing `file` once under another name: started through `link`, a symbolic
    // link to it, as a program installed under its own name is.
    static PlayerProgram pw_cat_as(const std::filesystem::path& link, const std::filesystem::path& file);
    // Headless Chromium (a profile of its own in `profile`) playing a page that sounds a
    // tone of `freq_hz` through Web Audio, as a browser tab does, through PulseAudio. It
    // runs in a process group of its own, which ends with it. Whether Chromium is here:
    // `chromium_missing`.
    static PlayerProgram chromium(const std::filesystem::path& profile, double freq_hz);
    static std::optional<std::string> chromium_missing();
    // pw-record recording the monitor of the sink `sink` into `file`.
    static PlayerProgram pw_record(const std::string& sink, const std::filesystem::path& file);

    PlayerProgram(PlayerProgram&& other) noexcept : pid_(other.pid_), group_(other.group_) { other.pid_ = -1; }
    PlayerProgram& operator=(PlayerProgram&&) = delete;
    ~PlayerProgram();  // kills the player when it still runs

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Whether the player has ended (played its file through); reaps it then.
    bool ended();

private:
    explicit PlayerProgram(pid_t pid, bool group = false) : pid_(pid), group_(group) {}
    pid_t pid_ = -1;
    bool group_ = false;  // the player leads a process group of its own
};

}  // namespace korvel::testing
