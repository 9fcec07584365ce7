/*
 * Builds the support archive's texts in memory and packs them as the last step. `write` drives it:
 * it awaits the daemon's answers and the device listing, hands the names found in them to one
 * `Redactor`, and only then passes texts through it, since a name learned later would stay in
 * texts already done. The results are pairs of name and bytes, which are cut to the budget, hashed
 * into the manifest, written to a scratch folder and zipped. A route or listing that doesn't
 * answer becomes a line of text in its file, so the archive holds the same file names either way.
 */
#include "app/diagnostics/diagnostics.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <random>
#include <string_view>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "app/system/machine.h"

namespace korvel::app {

// A name here is both the path asked of the daemon and the stem of the file in the archive:
// "volume" is fetched from /volume and stored as volume.json. A route added here is archived with
// nothing but the redactor applied, unless `write` gets a branch for it, as "remote" and
// "now-playing" have.
const std::vector<std::string> Diagnostics::routes = {"state", "plugins", "presets", "volume",
                                                      "apps",  "now-playing", "remote"};

// This tells the user what is removed and what is kept, so a change to `nowPlayingKept`, `number`
// or the entries in `write` has to be matched here. It goes through the redactor like the other
// texts.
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

// Each byte gives two lowercase digits, high half first (0x3c gives "3c"), so a SHA-256 is 64
// characters.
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
    // The cut can land inside a line, so the text up to the first newline goes: "ab\ncd\n" with a
    // limit of 5 leaves "b\ncd\n" and returns "cd\n". A tail without a newline gives nothing.
    std::string last = bytes.substr(bytes.size() - limit);
    auto newline = last.find('\n');
    return newline == std::string::npos ? std::string() : last.substr(newline + 1);
}

// The export's JSON form: pretty, keys sorted, one newline after it.
std::string exportJson(const nlohmann::json& value) { return value.dump(2) + "\n"; }

std::optional<nlohmann::json> object(const std::optional<std::string>& body) {
    if (!body) return std::nullopt;
    // The false turns exceptions off: bad JSON comes back as a discarded value, so a missing body,
    // broken text and a non-object all end as none.
    auto parsed = nlohmann::json::parse(*body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

}  // namespace

// A list of what stays rather than of what goes: a member the daemon adds later is left out until
// it is named here.
const std::vector<std::string> Diagnostics::nowPlayingKept = {"available", "playing",  "app",   "app_name",
                                                              "sample_rate", "bit_depth", "others"};

std::vector<std::string> Diagnostics::number(nlohmann::json& remote) {
    std::vector<std::string> names;
    if (!remote.is_object()) return names;
    for (const char* key : {"phones", "guests"}) {
        auto found = remote.find(key);
        if (found == remote.end()) continue;
        bool listOfObjects = found->is_array() && std::all_of(found->begin(), found->end(), [](const nlohmann::json& e) {
                                 return e.is_object();
                             });
        if (!listOfObjects) {
            // A list with an entry that isn't an object can't have its names replaced one by one,
            // so the whole list goes. An empty list passes the check and stays.
            remote.erase(found);
            continue;
        }
        for (auto& entry : *found) {
            auto name = entry.find("name");
            names.push_back(name != entry.end() && name->is_string() ? name->get<std::string>() : std::string());
            // The old name is collected first, so the size is already this entry's number: two
            // phones and one guest become "phone 1", "phone 2" and "phone 3". An entry without a
            // name still takes a place.
            entry["name"] = "phone " + std::to_string(names.size());
            entry.erase("id");
        }
    }
    auto pairing = remote.find("pairing");
    if (pairing != remote.end() && pairing->is_object()) pairing->erase("code");
    return names;
}

std::pair<nlohmann::json, std::vector<std::string>> Diagnostics::reduceNowPlaying(const nlohmann::json& nowPlaying) {
    std::vector<std::string> tracks;
    nlohmann::json kept = nlohmann::json::object();
    if (!nowPlaying.is_object()) return {kept, tracks};
    for (const char* key : {"title", "artist", "album"}) {
        auto found = nowPlaying.find(key);
        if (found != nowPlaying.end() && found->is_string()) tracks.push_back(found->get<std::string>());
    }
    for (const auto& key : nowPlayingKept)
        if (nowPlaying.contains(key)) kept[key] = nowPlaying[key];
    return {kept, tracks};
}

namespace {

// The value printed after a summary label.
std::string summaryValue(const nlohmann::json* object, const char* key) {
    // Missing and null differ: an absent parent, an absent key or an empty object prints
    // "unknown", while a key the daemon sent as null prints "none".
    if (!object || !object->is_object() || object->empty() || !object->contains(key)) return "unknown";
    const nlohmann::json& value = (*object)[key];
    if (value.is_null()) return "none";
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // A whole float prints as an integer, so 48000.0 reads "48000", while 2.5 keeps its
        // fraction.
        if (number == static_cast<double>(static_cast<long long>(number)) && std::abs(number) < 1e15)
            return std::to_string(static_cast<long long>(number));
        return value.dump();
    }
    if (value.is_string()) return value.get<std::string>();
    std::string text = exportJson(value);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Null in gives null out, so lookups chain without checks: with no "status", `audio` in `summary`
// is null too and its lines print "unknown". The pointer refers into the given object and is valid
// only while that object lives unchanged.
const nlohmann::json* member(const nlohmann::json* object, const char* key) {
    if (!object || !object->is_object()) return nullptr;
    auto found = object->find(key);
    return found != object->end() && found->is_object() ? &*found : nullptr;
}

std::string machine() {
    utsname name{};
    return ::uname(&name) == 0 ? std::string(name.machine) : "unknown";
}

// Drops every member whose key holds "serial" in any case, at any depth.
nlohmann::json stripped(const nlohmann::json& value) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::string lower = it.key();
            // The lambda takes unsigned char because `std::tolower` is undefined for negative
            // values, which a plain char can hold for non-ASCII bytes.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            // A match drops the value with everything under it: "device.serial" and "Serial-Info"
            // both go.
            if (lower.find("serial") == std::string::npos) out[it.key()] = stripped(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(stripped(element));
        return out;
    }
    return value;
}

// Of the audio server's objects, its devices and audio nodes: the rest (clients,
// links, ports, modules) names programs and people rather than devices.
nlohmann::json devicesOnly(const nlohmann::json& listing) {
    if (!listing.is_array()) return listing;
    nlohmann::json out = nlohmann::json::array();
    for (const auto& object : listing) {
        if (!object.is_object()) continue;
        std::string type = object.value("type", "");
        const nlohmann::json* props = nullptr;
        if (auto info = object.find("info"); info != object.end() && info->is_object())
            if (auto p = info->find("props"); p != info->end() && p->is_object()) props = &*p;
        std::string mediaClass = props ? props->value("media.class", "") : "";
        bool device = type.ends_with(":Device");
        // An "Audio/Sink" node stays; a program's playback stream, "Stream/Output/Audio", doesn't
        // begin with "Audio/" and goes.
        bool audioNode = type.ends_with(":Node") && mediaClass.starts_with("Audio/");
        if (device || audioNode) out.push_back(object);
    }
    return out;
}

}  // namespace

std::string Diagnostics::summary(const std::optional<nlohmann::json>& state) {
    if (!state || !state->is_object()) return "zov didn't answer: no audio health.\n";
    const nlohmann::json* whole = &*state;
    const nlohmann::json* status = member(whole, "status");
    const nlohmann::json* audio = member(status, "audio");
    const nlohmann::json* clipping = member(whole, "clipping");
    const nlohmann::json* headroom = member(whole, "headroom");
    std::vector<std::string> lines;
    auto heading = [&](const char* text) { lines.emplace_back(text); };
    auto value = [&](const std::string& label, const nlohmann::json* object, const char* key) {
        lines.push_back(label + ": " + summaryValue(object, key));
    };
    heading("Processing load");
    value("  load %", audio, "load_pct");
    value("  load max %", audio, "load_max_pct");
    heading("Clipping");
    value("  clipped samples", status, "clipped");
    value("  clipping now", clipping, "active");
    value("  last region", clipping, "region");
    // Sections whose lines are the audio counters under their own keys.
    auto counters = [&](const char* title, std::initializer_list<const char*> keys) {
        heading(title);
        for (const char* key : keys) value(std::string("  ") + key, audio, key);
    };
    counters("Audio health (since zov started)", {"cycles", "late", "overloads", "restarts", "jumps", "stalls",
                                                  "starts", "buffer_ms", "dsp_max_ms", "dsp_p99_ms", "dsp_peak_ms",
                                                  "last_glitch"});
    counters("Clock (ppm; positive: the device runs faster than nominal)",
             {"rate_ppm", "rate_min_ppm", "rate_max_ppm", "measured_ppm", "gap_p50_ms", "gap_p99_ms", "gap_max_ms",
              "tap_rate", "converting"});
    heading("Gain");
    value("  trim dB", headroom, "trim_db");
    value("  limiter", headroom, "limiter");
    heading("Recovery");
    value("  safe mode", whole, "safe_mode");
    value("  store refused", whole, "store_refused");
    value("  recovered from backup", whole, "recovered_from_backup");
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::string Diagnostics::system(bool answered, const std::string& runs, const std::optional<std::string>& zovBuild) const {
    struct sysinfo info {};
    bool known = ::sysinfo(&info) == 0;
    std::string out;
    // The first line names the operating system and its version ("Linux 6.1.0-...").
    out += "system: " + systemVersion() + "\n";
    out += "model: " + machineModel() + "\n";
    out += "architecture: " + machine() + "\n";
    // `totalram` counts units of `mem_unit` bytes, and the division rounds down: 16,500,000,000
    // bytes print as 15 GB.
    out += "memory: " +
           (known ? std::to_string(static_cast<unsigned long long>(info.totalram) * info.mem_unit / 1'073'741'824ULL)
                  : std::string("unknown")) +
           " GB\n";
    out += "uptime: " + (known ? std::to_string(info.uptime / 3600) : std::string("unknown")) + " h\n";
    out += "app: " + (appVersion.empty() ? std::string("unknown") : appVersion) + " (" +
           (build.empty() ? std::string("unknown") : build) + ")\n";
    out += "zov runs as: " + runs + "\n";
    out += std::string("zov answered: ") + (answered ? "yes" : "no") + "\n";
    out += "app build: " + korvelBuild + "\n";
    out += "zov build: " + zovBuild.value_or("unknown") + "\n";
    return out;
}

std::string Diagnostics::audioDevices(const std::string& output) {
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    // Empty output, as from a program that didn't run, isn't valid JSON and ends here, as does a
    // bare number or string.
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return "pw-dump gave nothing.\n";
    return exportJson(stripped(devicesOnly(parsed)));
}

std::string Diagnostics::zovRuns(const std::string& appLog) {
    const std::string mark = "korvel: zov runs as the app's ";
    // The last mention wins: the log can cover several launches, older ones first, and the latest
    // says how the daemon runs now.
    auto at = appLog.rfind(mark);
    if (at == std::string::npos) return "unknown";
    std::string_view after(appLog);
    after.remove_prefix(at + mark.size());
    if (after.starts_with("launch agent")) return "the app's launch agent";
    if (after.starts_with("child")) return "the app's child";
    return "unknown";
}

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
    // With 4,194,404 bytes the read starts at 100 and the text up to the first newline is dropped
    // below; a file of 4,194,304 bytes or fewer is read whole.
    std::streamoff start = end < static_cast<std::streamoff>(kLogTail) ? 0 : end - static_cast<std::streamoff>(kLogTail);
    // A stream left in a failed state by the seek to the end would refuse the next one.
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
    // The first trim bounds what the redactor has to process, as two joined tails can reach 8 MiB.
    // The second keeps the limit even where replacements lengthen the text.
    return lastWholeLines(redactor.log(lastWholeLines(log, kLogTail)), kLogTail);
}

Task<std::map<std::string, std::optional<std::string>>> Diagnostics::snapshots() {
    std::map<std::string, std::optional<std::string>> answers;
    for (const auto& route : routes) {
        auto url = client.url("/" + route);
        // Set before the address check and the request, so each route has a key and a failure
        // simply leaves it at none.
        answers[route] = std::nullopt;
        if (!url) continue;
        HttpRequest request{*url, "GET", {}, std::nullopt, std::chrono::seconds(5), {}, {}, {}};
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

// Earlier entries take the budget first: with a budget of 10 and sizes 6, 7 and 3, they come out
// as 6, 4 and 0 bytes. An entry cut to nothing stays, so the manifest still lists it. `write` puts
// the logs last, so they lose bytes first.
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

// The parameters are taken by value because the body resumes after its awaits, when the caller's
// arguments may be gone. The members are used after them too, so this object must outlive the
// task.
Task<void> Diagnostics::write(Path destination, std::chrono::system_clock::time_point now) {
    auto answers = co_await snapshots();
    // A sound server that doesn't answer leaves the list out, said so, like a silent zov.
    std::optional<std::string> listing = co_await run(devicesProgram, devicesArguments);
    Redactor redactor(identity);
    auto state = object(answers["state"]);
    redactor.devices = Redactor::devicesIn(state);
    // The remote's names and what plays go to the redactor, so that no other mention of
    // them stays either.
    std::map<std::string, std::string> contents;
    for (const auto& route : routes) {
        const auto& body = answers[route];
        if (route == "remote") {
            if (auto remote = object(body)) {
                redactor.phones = number(*remote);
                contents[route] = exportJson(*remote);
            }
        } else if (route == "now-playing") {
            if (auto playing = object(body)) {
                auto [kept, tracks] = reduceNowPlaying(*playing);
                redactor.tracks = tracks;
                contents[route] = exportJson(kept);
            }
        } else if (body) {
            contents[route] = *body;
        }
    }
    auto folder = UserFolders::admitted(logs, "diagnostics logs folder");
    // The older log comes first to keep the order of time, which `zovRuns` and the trim in
    // `capped` rely on. The text is still unredacted here; `capped` does that when the entry is
    // made.
    std::string appLog = folder ? tail(*folder / "app.log.1", *files) + tail(*folder / "app.log", *files) : "";
    std::optional<std::string> zovBuild;
    if (state && state->contains("build") && (*state)["build"].is_string()) zovBuild = (*state)["build"];

    std::vector<Entry> entries;
    entries.emplace_back("README.txt", redactor.text(readme));
    entries.emplace_back("summary.txt", redactor.text(summary(state)));
    entries.emplace_back("system.txt", redactor.text(system(state.has_value(), zovRuns(appLog), zovBuild)));
    entries.emplace_back("audio-devices.json", listing ? redactor.json(audioDevices(*listing))
                                                       : devicesProgram + " didn't answer in time.\n");
    for (const auto& route : routes) {
        auto content = contents.find(route);
        entries.emplace_back(route + ".json", content != contents.end() ? redactor.json(content->second)
                                                                        : "zov didn't answer GET /" + route + ".\n");
    }
    std::string zovLog = folder ? tail(*folder / "korveld.log.1", *files) + tail(*folder / "korveld.log", *files) : "";
    entries.emplace_back("korveld.log", capped(zovLog, redactor));
    entries.emplace_back("app.log", capped(appLog, redactor));

    // Copied once all the entries are made, so both manifests report the same counts even if
    // redacting the version texts adds to them.
    Redactor::Counts counts = redactor.counts;
    // The manifest has to fit the budget too, but its size depends on the entries it lists. The
    // first cut and manifest only measure that size; the second cut leaves room for it. If the
    // manifest takes 3,000 bytes, the entries get 16,774,216. The final manifest can't outgrow the
    // measured one: entries only shrink, a hash stays 64 characters and the sizes have no more
    // digits.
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
            // The error code form reports a failure without throwing; an exception leaving a
            // destructor would end the process.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove{scratch};
    files->write(final, scratch / "manifest.json");
    // These are the same cut bytes that the final manifest hashed. If a write or the zip throws,
    // `remove` clears the folder on the way out.
    for (const auto& [name, bytes] : cut) files->write(bytes, scratch / name);
    // The archive replaces the destination only once it is whole.
    zip(scratch, destination);
}

}  // namespace korvel::app
