/*
 * Sets up a real Firefox for tests on a display and D-Bus bus of their choosing, and makes the
 * song and the web page it plays. makeFirefoxTheDefault has to run first: it writes the profile
 * and changes this process's environment, which a browser started later inherits. The browser then
 * starts either through the desktop's default for web links or directly, with the same profile
 * both ways. That profile's path is also how the browsers are found again and ended, so the
 * functions must be given the same folder.
 */
#include "tests/app/player/firefox_desktop.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/media/process_program.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::app::testing {

// A WAV file in memory: 16-bit mono, 48000 samples a second, a 440 Hz sine. The peak of 3000 is
// well within the 32767 a sample can hold. One second is 96000 bytes of samples, and 0 seconds
// gives a header with no samples. Up to 44739 seconds fit both the int loop bound and the header's
// 32-bit sizes.
std::string tone(int seconds) {
    constexpr int kRate = 48000;
    std::string samples;
    for (int i = 0; i < seconds * kRate; ++i) {
        const auto v = static_cast<std::int16_t>(3000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate));
        // Low byte first, as WAV stores its samples; the mask also keeps the sign bits of a
        // negative sample out of the high byte.
        samples.push_back(static_cast<char>(v & 0xff));
        samples.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    // Writes the lowest `bytes` bytes of a number, lowest first, whatever the byte order of the
    // computer: le(16, 4) is 10 00 00 00 in hex.
    auto le = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        return out;
    };
    // The first size counts what follows it: the 44-byte header less its first 8 bytes, plus the
    // samples, so 96036 for one second. Then come the format fields: PCM, one channel, the sample
    // rate, bytes a second (96000), bytes a sample (2) and bits a sample (16).
    return "RIFF" + le(36 + static_cast<std::uint32_t>(samples.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
           le(kRate, 4) + le(kRate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(static_cast<std::uint32_t>(samples.size()), 4) +
           samples;
}

// The three texts go into the page as they stand, so the title must suit both HTML and a
// single-quoted script string, and `ended` must be script statements. The position is told only
// once the length is known, since a duration is NaN until then, and is held to the length because
// setPositionState throws on a position beyond it.
std::string songPage(const std::string& title, const std::string& audio, const std::string& ended) {
    // Without anything to do at the end, the song loops. A looping element never fires "ended", so
    // the listener is added only in the other case.
    const std::string looped = ended.empty() ? " loop" : "";
    std::string out = "<!doctype html><html><head><title>" + title + "</title></head><body>"
                      "<audio src=\"" + audio + "\" autoplay" + looped + "></audio><script>"
                      "navigator.mediaSession.metadata = new MediaMetadata({title: '" + title +
                      "', artist: 'Band', album: 'Record'});";
    // Where the song is, told as a web player tells it.
    out += "const audio = document.querySelector('audio');"
           "audio.addEventListener('timeupdate', () => { if (audio.duration) navigator.mediaSession.setPositionState("
           "{duration: audio.duration, position: Math.min(audio.currentTime, audio.duration), playbackRate: 1}); });";
    if (!ended.empty()) out += "audio.addEventListener('ended', () => {" + ended + "});";
    return out + "</script></body></html>";
}

// Lays out data, config and profile folders under `dir`, then points the XDG folders, HOME, the
// session bus and the display at them. The environment changes for the whole process and isn't put
// back. WAYLAND_DISPLAY is removed so that Firefox uses the X display given here.
void makeFirefoxTheDefault(const std::filesystem::path& dir, const std::string& display, const std::string& bus) {
    const auto data = dir / "data";
    const auto config = dir / "config";
    const auto profile = dir / "profile";
    // The folders come first, as an ofstream doesn't create the folder its file is in.
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(profile);
    // The launcher passes the address in place of %u. The profile's path stands unquoted, so `dir`
    // must have no spaces. The file is closed at the end of the statement.
    std::ofstream(data / "applications/firefox-esr.desktop")
        << "[Desktop Entry]\nType=Application\nName=Firefox ESR\n"
        << "Exec=/usr/bin/firefox-esr --profile " << profile.string() << " %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    // Names the launcher by its file name, so the two must change together.
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                            << "x-scheme-handler/https=firefox-esr.desktop\n"
                                            << "x-scheme-handler/http=firefox-esr.desktop\n";
    // Firefox reads user.js when it starts, so the browser must be started after this function has
    // returned and closed the file.
    std::ofstream prefs(profile / "user.js");
    // Each string is a preference's quoted name and its value, ready to go between the brackets of
    // user_pref(...). Text values therefore carry their own quotes, while numbers and booleans
    // have none.
    for (const char* pref : {
             R"("media.autoplay.default", 0)", R"("media.autoplay.blocking_policy", 0)",
             R"("media.hardwaremediakeys.enabled", true)", R"("browser.shell.checkDefaultBrowser", false)",
             // A page handed on may open in a tab that isn't shown on this screen of no one's.
             R"("media.block-autoplay-until-in-foreground", false)",
             // A page handed on opens in a window of its own, shown, not in a tab behind.
             R"("browser.link.open_newwindow", 2)", R"("browser.link.open_newwindow.override.external", 2)",
             // Everything but this computer goes to a proxy that isn't there.
             R"("network.proxy.type", 1)", R"("network.proxy.http", "127.0.0.1")", R"("network.proxy.http_port", 9)",
             R"("network.proxy.ssl", "127.0.0.1")", R"("network.proxy.ssl_port", 9)",
             R"("network.proxy.no_proxies_on", "127.0.0.1")", R"("network.captive-portal-service.enabled", false)",
             R"("network.connectivity-service.enabled", false)", R"("app.update.enabled", false)",
             R"("app.normandy.enabled", false)", R"("datareporting.policy.dataSubmissionEnabled", false)",
             R"("toolkit.telemetry.enabled", false)", R"("browser.safebrowsing.malware.enabled", false)",
             R"("browser.safebrowsing.phishing.enabled", false)", R"("extensions.update.enabled", false)",
             R"("browser.aboutwelcome.enabled", false)", R"("browser.startup.homepage_override.mstone", "ignore")",
             // What a new profile's first start does for a person and a test never meets: a
             // new-tab page drawn ahead, a spare content process, add-on and list updates,
             // the places and bookmarks it imports. Together a third of a start's CPU.
             R"("browser.startup.page", 0)", R"("browser.newtabpage.enabled", false)", R"("browser.newtab.preload", false)",
             R"("dom.ipc.processPrelaunch.enabled", false)", R"("extensions.systemAddon.update.enabled", false)",
             R"("extensions.getAddons.cache.enabled", false)", R"("extensions.enabledScopes", 0)",
             R"("extensions.autoDisableScopes", 15)", R"("browser.safebrowsing.downloads.enabled", false)",
             R"("browser.safebrowsing.update.enabled", false)", R"("browser.safebrowsing.provider.google4.updateURL", "")",
             R"("browser.safebrowsing.provider.mozilla.updateURL", "")", R"("media.gmp-manager.updateEnabled", false)",
             R"("media.gmp-gmpopenh264.enabled", false)", R"("datareporting.healthreport.uploadEnabled", false)",
             R"("toolkit.telemetry.unified", false)", R"("toolkit.telemetry.archive.enabled", false)",
             R"("browser.ping-centre.telemetry", false)", R"("browser.discovery.enabled", false)",
             R"("browser.uitour.enabled", false)", R"("browser.pagethumbnails.capturing_disabled", true)",
             R"("browser.sessionstore.resume_from_crash", false)", R"("network.dns.disablePrefetch", true)",
             R"("network.prefetch-next", false)", R"("network.http.speculative-parallel-limit", 0)",
             R"("ui.prefersReducedMotion", 1)", R"("toolkit.cosmeticAnimations.enabled", false)",
             R"("browser.places.importBookmarksHTML", false)", R"("browser.bookmarks.restore_default_bookmarks", false)",
             R"("security.remote_settings.crlite_filters.enabled", false)",
             R"("services.settings.server", "http://127.0.0.1:9/")", R"("browser.search.update", false)",
             R"("app.shield.optoutstudies.enabled", false)", R"("identity.fxaccounts.enabled", false)"})
        prefs << "user_pref(" << pref << ");\n";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

// Ends the Firefoxes running on this folder's profile and leaves others alone, such as one the
// user has open. It gathers them before signalling, so the list doesn't change while /proc is
// read.
void endFirefoxesOf(const std::filesystem::path& dir) {
    const std::string profile = (dir / "profile").string();
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Folders in /proc that aren't processes have other names, on which stoi would throw.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = std::stoi(name);
        if (korvel::platform::media::programOf(pid) != std::string(kFirefox)) continue;
        // The arguments in cmdline are separated by zero bytes, so the file is read whole into a
        // string that can hold them. The profile's path is a single argument and can be searched
        // for as it is. A process that has ended meanwhile reads as empty and isn't taken.
        std::ifstream in(entry.path() / "cmdline");
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(profile) != std::string::npos) found.push_back(pid);
    }
    // All are asked to stop before any is waited for, so they close side by side.
    for (pid_t pid : found) ::kill(pid, SIGTERM);
    // Signal 0 sends nothing and fails once the process is gone. One that is still there after ten
    // seconds is killed.
    for (pid_t pid : found)
        if (!korvel::testing::eventually([pid] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10))) ::kill(pid, SIGKILL);
}

// Asks the bus for its names through dbus-send and reads the printed reply. The address is in
// single quotes because the shell would act on a semicolon in it. If the command fails there is
// nothing to search and the answer is false, the same as when no name matches.
bool namedOnBus(const std::string& bus, const std::string& prefix) {
    const std::string command = "dbus-send --bus='" + bus +
                                "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        ::pclose(pipe);
    }
    // The reply prints each name in quotes, so the opening quote ties the prefix to the beginning
    // of a name: "org.mpris" matches "org.mpris.MediaPlayer2.x" but not "x.org.mpris".
    return out.find("\"" + prefix) != std::string::npos;
}

// The & leaves the browser running in the background and returns at once, so a caller has to wait
// for it by other means, such as namedOnBus. The result is dropped because it tells only that the
// shell ran. The blank page keeps it from playing anything by itself.
void startFirefoxAsTheUserWould(const std::filesystem::path& dir) {
    const std::string profile = (dir / "profile").string();
    (void)std::system(("/usr/bin/firefox-esr --profile '" + profile + "' about:blank >/dev/null 2>&1 &").c_str());
}

}  // namespace korvel::app::testing
