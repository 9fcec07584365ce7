/*
 * Makes the sound files that tests play and runs real audio programs as child processes. The
 * writers put tones or seeded noise into stereo 16-bit WAV files; the starters build an argument
 * list, hand it to spawn_quietly and wrap the pid that comes back in a PlayerProgram, which owns
 * the process from then on. ended() reaps it without waiting, and the destructor kills and reaps
 * what still runs; both take a pid_ of zero or less to mean that nothing is left to wait for. A
 * file has to be written before the player that reads it is started.
 */
#include "tests/platform/pipewire/player_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include "tests/support/quiet_spawn.h"

namespace korvel::testing {

void write_tone(const std::filesystem::path& path, double freq_hz, double dbfs, double seconds) {
    write_tones(path, {{freq_hz, dbfs}}, seconds);
}

void write_tones(const std::filesystem::path& path, const std::vector<Tone>& tones, double seconds) {
    constexpr int kRate = 48000;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return;
    // One second per block, and not some handier size, because that is the span after which tones
    // of whole hertz repeat; the reuse below depends on it.
    constexpr std::size_t kBlock = kRate;
    std::vector<double> block(2 * kBlock);  // left and right alike
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    // Tones of whole hertz each play whole periods in a second, so every second of their
    // sum is the first one again: it is worked out once and written as often as needed
    // (the players' files run for minutes, and a case that writes several waited seconds).
    const bool seconds_alike = std::all_of(tones.begin(), tones.end(), [](const Tone& t) { return t.freq_hz == std::floor(t.freq_hz); });
    // The level sets the peak of each sine, not its RMS: -20 dBFS gives 10^(-20/20) = 0.1 of full
    // scale.
    std::vector<double> amplitudes;
    for (const Tone& t : tones) amplitudes.push_back(std::pow(10.0, t.dbfs / 20.0));
    for (std::size_t at = 0; at < frames; at += kBlock) {
        // A tone of 440.5 Hz ends a second half a period off, so its blocks are worked out afresh;
        // counting time from the file's start (at + i) keeps the phase running on across the
        // border between blocks.
        if (at == 0 || !seconds_alike) {
            for (std::size_t i = 0; i < kBlock; ++i) {
                double x = 0;
                for (std::size_t k = 0; k < tones.size(); ++k)
                    x += amplitudes[k] * std::sin(2 * std::numbers::pi * tones[k].freq_hz * static_cast<double>(at + i) / kRate);
                block[2 * i] = block[2 * i + 1] = x;
            }
        }
        // The last block is cut to what is left: 2.5 s are 120000 frames, written as 48000, 48000
        // and 24000.
        sf_writef_double(file, block.data(), static_cast<sf_count_t>(std::min(kBlock, frames - at)));
    }
    sf_close(file);
}

// The seed fixes the whole sequence, so a call with the arguments once given to write_noise yields
// the samples of that file. At -20 dBFS the RMS is 0.1 and the bound about 0.173; a level near
// -4.8 dBFS already brings the bound to full scale.
std::vector<float> noise_samples(double dbfs, double seconds, unsigned seed) {
    // Uniform over [-a, a] has an RMS of a / sqrt(3); rounded to 16 bits as the file holds it.
    const double amplitude = std::pow(10.0, dbfs / 20.0) * std::sqrt(3.0);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    std::vector<float> out(static_cast<std::size_t>(seconds * 48000));
    // Rounding to steps of 1/32768 here, and not just when writing, is what lets a test compare
    // these values with the file's.
    for (float& x : out) x = static_cast<float>(static_cast<double>(std::lround(uniform(random) * 32768.0)) / 32768.0);
    return out;
}

void write_noise(const std::filesystem::path& path, double dbfs, double seconds, unsigned seed) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return;
    const std::vector<float> noise = noise_samples(dbfs, seconds, seed);
    // Multiplying by 32768 gives the whole numbers back exactly, since a float has room for 16-bit
    // steps.
    std::vector<short> frames(2 * noise.size());
    for (std::size_t i = 0; i < noise.size(); ++i)
        frames[2 * i] = frames[2 * i + 1] = static_cast<short>(std::lround(noise[i] * 32768.0));
    // Shorts go into a 16-bit file unscaled, so the samples stay those of noise_samples.
    sf_writef_short(file, frames.data(), static_cast<sf_count_t>(noise.size()));
    sf_close(file);
}

// Names the first program that is not there; the ones after it are not looked at.
std::optional<std::string> PlayerProgram::missing() {
    for (const char* program : {"/usr/bin/pw-play", "/usr/bin/mpv", "/usr/bin/paplay", "/usr/bin/aplay", "/usr/bin/pw-record"})
        if (::access(program, X_OK) != 0) return std::string(program) + " is missing (scripts/setup installs it)";
    return std::nullopt;
}

PlayerProgram PlayerProgram::pw_play(const std::filesystem::path& file, const std::vector<std::string>& env,
                                     const std::vector<std::string>& options) {
    std::vector<std::string> argv{"pw-play"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file.string());
    return PlayerProgram(spawn_quietly(argv, env));
}

PlayerProgram PlayerProgram::mpv(const std::filesystem::path& file, const std::vector<std::string>& env,
                                 const std::string& ao) {
    return PlayerProgram(spawn_quietly({"mpv", "--no-config", "--no-video", "--no-terminal", "--ao=" + ao, "--loop-file=inf",
                                file.string()},
                               env));
}

PlayerProgram PlayerProgram::paplay(const std::filesystem::path& file, const std::vector<std::string>& properties) {
    std::vector<std::string> argv{"paplay"};
    for (const auto& p : properties) argv.push_back("--property=" + p);
    argv.push_back(file.string());
    return PlayerProgram(spawn_quietly(argv, {}));
}

PlayerProgram PlayerProgram::aplay(const std::filesystem::path& file) {
    return PlayerProgram(spawn_quietly({"aplay", "-q", file.string()}, {}));
}

// A link that already exists is left as it is, and the error ignored. The link's path is the
// program name pw-cat sees; as it picks its mode by that name, --playback has to say it here.
PlayerProgram PlayerProgram::pw_cat_as(const std::filesystem::path& link, const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::create_symlink("/usr/bin/pw-cat", link, ignored);
    return PlayerProgram(spawn_quietly({link.string(), "--playback", file.string()}, {}));
}

std::optional<std::string> PlayerProgram::chromium_missing() {
    if (::access("/usr/bin/chromium", X_OK) != 0) return std::string("/usr/bin/chromium is missing (scripts/setup installs it)");
    return std::nullopt;
}

PlayerProgram PlayerProgram::chromium(const std::filesystem::path& profile, double freq_hz) {
    std::filesystem::create_directories(profile);
    const auto page = profile / "tone.html";
    // The stream is a temporary, so the page is flushed and closed at the end of this statement,
    // before the browser is started on it.
    std::ofstream(page) << "<!doctype html><title>Tone</title><script>\n"
                           "const context = new AudioContext();\n"
                           "const tone = context.createOscillator();\n"
                           "const gain = context.createGain();\n"
                           "tone.frequency.value = " << freq_hz << ";\n"
                           "gain.gain.value = 0.1;\n"
                           "tone.connect(gain).connect(context.destination);\n"
                           "tone.start();\n"
                           "</script>\n";
    // With its home, configuration and cache inside the profile, the browser neither reads nor
    // changes those of the user who runs the tests.
    const std::string home = (profile / "home").string();
    return PlayerProgram(spawn_quietly({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                "--disable-breakpad", "--autoplay-policy=no-user-gesture-required",
                                "--user-data-dir=" + (profile / "data").string(), "file://" + page.string()},
                               {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home}, true),
                         true);
}

PlayerProgram PlayerProgram::pw_record(const std::string& sink, const std::filesystem::path& file) {
    // Without stream.capture.sink the recorder would look for a source to record; with it, it
    // takes what the sink plays.
    return PlayerProgram(spawn_quietly({"pw-record", "--target", sink, "-P", "{ stream.capture.sink = true }", file.string()}, {}));
}

bool PlayerProgram::ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the player still runs.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // Once reaped, the number may be given to another process, so it is forgotten at once and the
    // destructor has nothing to signal.
    pid_ = -1;
    return true;
}

PlayerProgram::~PlayerProgram() {
    // This also covers a moved-from object and a failed start. It must come before the kill, where
    // a pid of 0 or -1 would mean the test's own process group or every process it may signal.
    if (pid_ <= 0) return;
    ::kill(group_ ? -pid_ : pid_, SIGKILL);
    // SIGKILL cannot be caught or put off, so a blocking wait will do; it leaves no zombie behind.
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace korvel::testing
