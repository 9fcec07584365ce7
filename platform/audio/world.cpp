/*
 * Turns a JSON description of an audio world into calls on a SimulatedServer. open_world_server
 * makes the server, finds the world file through the environment and hands the parsed JSON to
 * load_world. That walks devices, then processes, then bundles, and the helpers above it check one
 * JSON object each and build the matching spec. No state is kept between calls: what was read
 * lives in the server. Bad input ends in an exception, so a world is refused at its first error,
 * not loaded with guesses.
 */
#include "platform/audio/world.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "base/json.h"

namespace korvel::audio {

namespace {

// Refuses a field outside `keys`, so that a misspelt optional one (`chanels`) is an error and
// doesn't quietly leave the default in place. A field newly read by one of the callers must be
// added to that caller's list too, or worlds using it are turned away.
void only_keys(const json::Value& object, std::string_view what, std::initializer_list<std::string_view> keys) {
    json::expect_object(object, what);
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (auto k : keys) known = known || it.key() == k;
        if (!known) throw json::Error("unknown field `" + it.key() + "` in " + std::string(what));
    }
}

// The match is exact, case included. Transport kinds absent from the table, such as aggregate or
// bluetooth_le, can't be given to a world's device.
Transport transport_of(const std::string& text) {
    static const std::pair<const char*, Transport> names[] = {
        {"built-in", Transport::built_in}, {"bluetooth", Transport::bluetooth}, {"usb", Transport::usb},
        {"hdmi", Transport::hdmi}, {"displayport", Transport::display_port}, {"thunderbolt", Transport::thunderbolt},
        {"firewire", Transport::firewire}, {"pci", Transport::pci}, {"virtual", Transport::virtual_device},
        {"airplay", Transport::airplay}, {"network", Transport::network},
    };
    for (auto& [name, t] : names)
        if (text == name) return t;
    throw json::Error("unknown transport `" + text + "`");
}

// With folder `/w`, `a.wav` becomes `/w/a.wav`, while `/s/a.wav` stays as it is. An empty folder
// leaves the path alone too, so it is then taken from the working directory.
std::string resolve(const std::string& folder, const std::string& path) {
    std::filesystem::path p(path);
    return p.is_absolute() || folder.empty() ? path : (std::filesystem::path(folder) / p).string();
}

// The kinds are tried in a fixed order, so with several present sine wins over noise, and noise
// over file. An object naming none of them, even an empty one, is silence. The level applies to
// sine and noise; a file is passed on without it.
Source source_of(const json::Value& play, const std::string& folder) {
    only_keys(play, "a process's `play`", {"sine", "noise", "file", "silence", "dbfs"});
    double dbfs = json::find(play, "dbfs") ? json::to_f64(json::need(play, "dbfs"), "dbfs") : -20.0;
    if (json::find(play, "sine")) {
        double hz = json::to_f64(json::need(play, "sine"), "sine");
        // Written as a negated comparison so that a NaN is refused along with zero and negative
        // values.
        if (!(hz > 0)) throw json::Error("`sine` must be a frequency above 0 Hz");
        return Source::sine(hz, dbfs);
    }
    if (json::find(play, "noise")) return Source::noise(dbfs);
    if (json::find(play, "file")) return Source::file(resolve(folder, json::to_string(json::need(play, "file"), "file")));
    return Source::silence();
}

// A number stands for one exact rate and a pair for a span: `[44100, [8000, 96000]]` gives {44100,
// 44100} and {8000, 96000}.
std::vector<Range> rates_of(const json::Value& rates) {
    if (!rates.is_array()) throw json::Error("`rates` must be an array");
    std::vector<Range> out;
    for (const auto& r : rates) {
        if (r.is_array() && r.size() == 2) {
            out.push_back({json::to_f64(r[0], "rates"), json::to_f64(r[1], "rates")});
        } else {
            double x = json::to_f64(r, "rates");
            out.push_back({x, x});
        }
    }
    return out;
}

// A device's `volume` ("main", "channels", "virtual" or "none") at its `db`.
void read_volume(const json::Value& d, DeviceSpec& spec) {
    double db = json::find(d, "db") ? json::to_f64(json::need(d, "db"), "db") : 0.0;
    std::string volume = json::find(d, "volume") ? json::to_string(json::need(d, "volume"), "volume") : "main";
    VolumeControl control;
    // A level outside the control's range is moved to the nearer end and not refused.
    control.db = std::clamp(db, control.min_db, control.max_db);
    if (volume == "main") {
        // The arrays are indexed by element: 0 is the main control, 1 and 2 the two channels. This
        // case leaves `mute` as DeviceSpec has it, whereas the others replace it.
        spec.volume = {control, std::nullopt, std::nullopt};
    } else if (volume == "channels" || volume == "virtual") {
        spec.volume = {std::nullopt, control, control};
        spec.mute = {std::nullopt, MuteControl{}, MuteControl{}};
        spec.virtual_main_volume = volume == "virtual";
        // With a virtual main volume the channel controls can still be read but not set one by
        // one. Both optionals were filled just above, so reaching through them is valid here.
        if (volume == "virtual") spec.volume[1]->settable = spec.volume[2]->settable = false;
    } else if (volume == "none") {
        spec.volume = {};
        spec.mute = {};
    } else {
        throw json::Error("`volume` must be main, channels, virtual or none");
    }
}

std::uint32_t count_of(const json::Value& d, const char* key) {
    return static_cast<std::uint32_t>(json::to_u64(json::need(d, key), key));
}

// An absent optional field keeps the value DeviceSpec starts with, except `name`, which falls back
// to the uid. `default`, `record` and `hear` are accepted here but read by load_world, since they
// need the device to be on the server first.
DeviceSpec device_of(const json::Value& d) {
    only_keys(d, "a device", {"uid", "name", "transport", "rate", "rates", "channels", "input_channels",
                              "buffer_frames", "volume", "db", "default", "record", "hear"});
    DeviceSpec spec;
    spec.uid = json::to_string(json::need(d, "uid"), "uid");
    spec.name = json::find(d, "name") ? json::to_string(json::need(d, "name"), "name") : spec.uid;
    if (json::find(d, "transport")) spec.transport = transport_of(json::to_string(json::need(d, "transport"), "transport"));
    if (json::find(d, "rate")) spec.rate_hz = json::to_f64(json::need(d, "rate"), "rate");
    if (!(spec.rate_hz > 0)) throw json::Error("`rate` must be above 0 Hz");
    if (const auto* rates = json::find(d, "rates")) spec.rates = rates_of(*rates);
    if (json::find(d, "channels")) spec.output_channels = count_of(d, "channels");
    if (json::find(d, "input_channels")) spec.input_channels = count_of(d, "input_channels");
    if (json::find(d, "buffer_frames")) spec.buffer_frames = count_of(d, "buffer_frames");
    // The limits are checked on the finished spec, whether a value came from the world or from the
    // default.
    if (spec.output_channels == 0 || spec.output_channels > 32) throw json::Error("`channels` must be 1 to 32");
    if (spec.buffer_frames == 0 || spec.buffer_frames > 16384) throw json::Error("`buffer_frames` must be 1 to 16384");
    read_volume(d, spec);
    return spec;
}

// A process of the world; its executable's path goes to the server at once.
ProcessSpec process_of(SimulatedServer& server, const json::Value& p, const std::string& folder) {
    only_keys(p, "a process", {"pid", "bundle_id", "device", "play", "input", "path", "responsible"});
    ProcessSpec spec;
    auto pid = json::to_i64(json::need(p, "pid"), "pid");
    // Checked while still 64 bits wide, because the cast below would otherwise fold a larger
    // number into some other pid: 2147483647 passes, 2147483648 is refused.
    if (pid <= 0 || pid > 0x7fffffff) throw json::Error("`pid` must be a positive process id");
    spec.pid = static_cast<std::int32_t>(pid);
    spec.bundle_id = json::find(p, "bundle_id") ? json::to_string(json::need(p, "bundle_id"), "bundle_id") : "";
    if (json::find(p, "device")) spec.device_uid = json::to_string(json::need(p, "device"), "device");
    if (json::find(p, "input")) spec.running_input = json::to_bool(json::need(p, "input"), "input");
    if (const auto* play = json::find(p, "play")) {
        spec.source = source_of(*play, folder);
        // Set for each kind of `play`, silence included, so `{"silence": true}` differs from
        // having no `play`.
        spec.playing = true;
    }
    if (json::find(p, "path")) {
        // Stays 0 when the world names no responsible process. `responsible` is looked at only
        // together with `path`.
        std::int32_t responsible = 0;
        if (json::find(p, "responsible")) {
            auto r = json::to_i64(json::need(p, "responsible"), "responsible");
            if (r <= 0 || r > 0x7fffffff) throw json::Error("`responsible` must be a positive process id");
            responsible = static_cast<std::int32_t>(r);
        }
        server.set_executable(spec.pid, json::to_string(json::need(p, "path"), "path"), responsible);
    }
    return spec;
}

void add_bundle(SimulatedServer& server, const json::Value& b) {
    only_keys(b, "a bundle", {"path", "id", "name", "agent"});
    const std::string path = json::to_string(json::need(b, "path"), "path");
    // The length test comes first because `size() - 4` is unsigned: for a path of three characters
    // it would wrap to a huge offset and substr would throw std::out_of_range.
    if (path.size() < 4 || path.substr(path.size() - 4) != ".app") throw json::Error("a bundle's `path` must end in .app");
    BundleRecord record;
    record.identifier = json::to_string(json::need(b, "id"), "id");
    if (json::find(b, "name")) record.info["CFBundleDisplayName"] = InfoValue::of(json::to_string(json::need(b, "name"), "name"));
    // `"agent": false` is the same as leaving it out: the key is then not written at all.
    if (json::find(b, "agent") && json::to_bool(json::need(b, "agent"), "agent")) record.info["LSUIElement"] = InfoValue::of(1.0);
    server.add_bundle(path, record);
}

}  // namespace

// Used by open_world_server when no world file is named; load_world doesn't add it to a world
// without devices.
DeviceSpec default_speakers() {
    DeviceSpec spec;
    spec.uid = "speakers";
    spec.name = "Speakers";
    spec.transport = Transport::built_in;
    spec.rate_hz = 48000;
    spec.output_channels = 2;
    return spec;
}

// The devices go in before anything that refers to them by uid. An exception leaves on the server
// whatever was added up to then, so a caller should drop the server, as open_world_server does by
// letting its own go.
void load_world(SimulatedServer& server, const json::Value& world, const std::string& folder) {
    only_keys(world, "the audio world", {"devices", "processes", "bundles"});
    std::string default_uid;
    std::vector<std::pair<std::string, std::string>> records;
    std::vector<std::pair<std::string, std::string>> heard;
    if (const auto* devices = json::find(world, "devices")) {
        if (!devices->is_array()) throw json::Error("`devices` must be an array");
        for (const auto& d : *devices) {
            const DeviceSpec spec = device_of(d);
            server.add_device(spec);
            // With several devices marked default, the last one wins.
            if (json::find(d, "default") && json::to_bool(json::need(d, "default"), "default")) default_uid = spec.uid;
            if (json::find(d, "record"))
                records.emplace_back(spec.uid, resolve(folder, json::to_string(json::need(d, "record"), "record")));
            if (json::find(d, "hear"))
                heard.emplace_back(spec.uid, resolve(folder, json::to_string(json::need(d, "hear"), "hear")));
        }
    }
    // With no device marked, the server's own choice of default output is left alone.
    if (!default_uid.empty()) server.set_default_output(default_uid);
    for (auto& [uid, path] : records) server.record_to(uid, path);
    for (auto& [uid, path] : heard) server.hear_to(uid, path);
    // Added together once all are read, so that the world's players begin on one sample.
    std::vector<ProcessSpec> players;
    if (const auto* processes = json::find(world, "processes")) {
        if (!processes->is_array()) throw json::Error("`processes` must be an array");
        for (const auto& p : *processes) players.push_back(process_of(server, p, folder));
    }
    server.add_processes(players);
    if (const auto* bundles = json::find(world, "bundles")) {
        if (!bundles->is_array()) throw json::Error("`bundles` must be an array");
        for (const auto& b : *bundles) add_bundle(server, b);
    }
}

std::shared_ptr<SimulatedServer> open_world_server() {
    auto server = std::make_shared<SimulatedServer>(SimulatedServer::Mode::real_time);
    // Nobody takes what the daemon's speakers play: keeping it would only grow the
    // process (a minute of audio); a world's "record" still writes its file.
    server->keep_played(false);
    const char* path = std::getenv(world_variable);
    // A variable set to nothing counts as unset.
    if (!path || !*path) {
        server->add_device(default_speakers());
        return server;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read the audio world ") + path);
    std::stringstream text;
    text << in.rdbuf();
    json::Value world;
    try {
        world = json::parse(text.str());
    } catch (const json::Error& e) {
        // Only parse errors gain the file's path here; errors from load_world below pass through
        // with their own wording.
        throw json::Error(std::string("the audio world ") + path + ": " + e.what());
    }
    // For a bare file name the parent path is empty, which resolve takes as the working directory,
    // the same folder the world file was opened from.
    load_world(*server, world, std::filesystem::path(path).parent_path().string());
    return server;
}

}  // namespace korvel::audio
