#include "app/diagnostics/diagnostics.h"

#include <sys/utsname.h>

#include <ctime>
#include <fstream>
#include <random>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace korvel::app {

const std::vector<std::string> Diagnostics::routes = {"state", "plugins", "presets", "volume",
                                                      "apps",  "now-playing", "remote"};

const char* const Diagnostics::readme =
    "korvel diagnostics\n"
    "\n"
    "Made on this computer with Export Diagnostics. Nothing was sent: this file\n"
    "goes only where you send it.\n"
    "\n"
    "In it: zov's state and audio health (summary.txt, state.json), plugins,\n"
    "presets, volume, app volumes, what plays (the app and sample rate, no\n"
    "track), the remote (phones as \"phone 1…n\"), this computer's audio devices,\n"
    "and the last 4 MiB of zov's log and of the app's log.\n"
    "manifest.json lists every other file with its size and SHA-256.\n"
    "\n"
    "Removed: passwords, tokens, cookies, codes, keys and other secrets,\n"
    "email addresses, the home folder (shown as ~), your name and user name,\n"
    "this computer's name, phone and guest names, track titles, artists and\n"
    "albums, and serial numbers. Not included: zov.json,\n"
    "stored secrets, the queue, history, sync data and analytics ids.\n"
    "\n"
    "Kept on purpose: audio device names and UIDs, app ids, preset\n"
    "names, settings and counters: what support needs to see what happened.\n";

namespace {

std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The last `limit` bytes from the first whole line; all of them when shorter.
std::string lastWholeLines(const std::string& bytes, std::size_t limit) {
    if (bytes.size() <= limit) return bytes;
    std::string last = bytes.substr(bytes.size() - limit);
    auto newline = last.find('\n');
    return newline == std::string::npos ? std::string() : last.substr(newline + 1);
}

// The export's JSON form: pretty, keys sorted, one newline after it.
std::string exportJson(const nlohmann::json& value) { return value.dump(2) + "\n"; }

std::optional<nlohmann::json> object(const std::optional<std::string>& body) {
    if (!body) return std::nullopt;
    auto parsed = nlohmann::json::parse(*body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::string summary(const std::optional<nlohmann::json>& state) {
    if (!state) return "zov didn't answer.\n";
    std::string out;
    for (const char* key : {"enabled", "selected", "build", "status", "clipping", "headroom"}) {
        auto found = state->find(key);
        if (found != state->end()) out += std::string(key) + ": " + found->dump() + "\n";
    }
    return out;
}

std::string system(bool answered, const std::string& appLog, const std::optional<std::string>& zovBuild) {
    std::string out;
    utsname name{};
    if (::uname(&name) == 0) out += std::string("system: ") + name.sysname + " " + name.release + " " + name.machine + "\n";
    out += std::string("zov answered: ") + (answered ? "yes" : "no") + "\n";
    out += "zov build: " + zovBuild.value_or("unknown") + "\n";
    // How the daemon runs, as the supervisor last said it.
    const std::string mark = "korvel: zov runs as the app's ";
    auto at = appLog.rfind(mark);
    if (at != std::string::npos) {
        auto end = appLog.find('\n', at);
        out += "zov runs as: " + appLog.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size()) + "\n";
    }
    return out;
}

}  // namespace

std::string Diagnostics::fileName(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::string("korvel-diagnostics-") + text + ".zip";
}

std::string Diagnostics::tail(const Path& file, const UserFiles& files) {
    if (!UserFolders::mayAct("read", file, false)) return {};
    auto in = files.readAct ? files.readAct(file) : nullptr;
    if (!in || !*in) return {};
    in->seekg(0, std::ios::end);
    std::streamoff end = in->tellg();
    if (end < 0) end = 0;
    std::streamoff start = end < static_cast<std::streamoff>(kLogTail) ? 0 : end - static_cast<std::streamoff>(kLogTail);
    in->clear();
    in->seekg(start);
    std::string bytes((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
    if (start > 0) {
        auto newline = bytes.find('\n');
        return newline == std::string::npos ? std::string() : bytes.substr(newline + 1);
    }
    return bytes;
}

std::string Diagnostics::capped(const std::string& log, Redactor& redactor) {
    return lastWholeLines(redactor.log(lastWholeLines(log, kLogTail)), kLogTail);
}

Task<std::map<std::string, std::optional<std::string>>> Diagnostics::snapshots() {
    std::map<std::string, std::optional<std::string>> answers;
    for (const auto& route : routes) {
        auto url = client.url("/" + route);
        answers[route] = std::nullopt;
        if (!url) continue;
        HttpRequest request{*url, "GET", {}, std::nullopt, std::chrono::seconds(5)};
        try {
            auto exchanged = client.transport(std::move(request));
            HttpExchange exchange = co_await std::move(exchanged);
            if (exchange.response.isHttp && exchange.response.status == 200) answers[route] = exchange.body;
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    co_return answers;
}

std::vector<Diagnostics::Entry> Diagnostics::budgeted(const std::vector<Entry>& entries, std::size_t budget) {
    std::vector<Entry> out;
    std::size_t remaining = budget;
    for (const auto& [name, bytes] : entries) {
        std::size_t take = std::min(remaining, bytes.size());
        out.emplace_back(name, bytes.substr(0, take));
        remaining -= take;
    }
    return out;
}

std::string Diagnostics::manifest(const std::vector<Entry>& entries, const Redactor::Counts& counts,
                                  std::chrono::system_clock::time_point now, Redactor& redactor,
                                  const std::string& appVersion, const std::string& build) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [name, bytes] : entries)
        files.push_back({{"name", name}, {"bytes", bytes.size()}, {"sha256", sha256(bytes)}});
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char created[32];
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &utc);
    nlohmann::json m = {
        {"format", "korvel-diagnostics"},
        {"version", 1},
        {"created", created},
        {"app_version", redactor.text(appVersion.empty() ? "unknown" : appVersion)},
        {"build", redactor.text(build.empty() ? "unknown" : build)},
        {"files", files},
        {"not_listed", "manifest.json, this file: it can't hold its own hash"},
        {"redactions",
         {{"emails", counts.emails}, {"tokens", counts.tokens}, {"paths", counts.paths}, {"names", counts.names},
          {"keys", counts.keys}}},
    };
    return exportJson(m);
}

Task<void> Diagnostics::write(Path destination, std::chrono::system_clock::time_point now) {
    auto answers = co_await snapshots();
    Redactor redactor(identity);
    auto state = object(answers["state"]);
    redactor.devices = Redactor::devicesIn(state);
    auto folder = UserFolders::admitted(logs, "diagnostics logs folder");
    std::string appLog = folder ? tail(*folder / "app.log.1", *files) + tail(*folder / "app.log", *files) : "";
    std::optional<std::string> zovBuild;
    if (state && state->contains("build") && (*state)["build"].is_string()) zovBuild = (*state)["build"];

    std::vector<Entry> entries;
    entries.emplace_back("README.txt", redactor.text(readme));
    entries.emplace_back("summary.txt", redactor.text(summary(state)));
    entries.emplace_back("system.txt", redactor.text(system(state.has_value(), appLog, zovBuild)));
    entries.emplace_back("audio-devices.json", redactor.json("{}"));
    for (const auto& route : routes) {
        const auto& body = answers[route];
        entries.emplace_back(route + ".json", body ? redactor.json(*body) : exportJson({{"error", "zov didn't answer"}}));
    }
    std::string zovLog = folder ? tail(*folder / "korveld.log.1", *files) + tail(*folder / "korveld.log", *files) : "";
    entries.emplace_back("korveld.log", capped(zovLog, redactor));
    entries.emplace_back("app.log", capped(appLog, redactor));

    Redactor::Counts counts = redactor.counts;
    auto cut = budgeted(entries, kBudget);
    std::string first = manifest(cut, counts, now, redactor, appVersion, build);
    cut = budgeted(entries, kBudget - std::min(kBudget, first.size()));
    std::string final = manifest(cut, counts, now, redactor, appVersion, build);

    // A private folder of our own, removed whichever way the write ends.
    std::random_device random;
    Path scratch = scratchRoot /
                   ("korvel-diagnostics-" + std::to_string(random()) + std::to_string(random()));
    files->makeFolder(scratch);
    struct Remove {
        Path path;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove{scratch};
    files->write(final, scratch / "manifest.json");
    for (const auto& [name, bytes] : cut) files->write(bytes, scratch / name);
    // The archive replaces the destination only once it is whole.
    zip(scratch, destination);
}

}  // namespace korvel::app
