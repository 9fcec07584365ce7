/*
 * Turns the sample-rate settings to and from JSON and holds the list of pause choices. Reading an
 * object leaves a setting empty when its key is absent, and writing skips the empty ones except
 * the rates, so {} read and written back becomes an object with just max_rate and idle_rate, both
 * null.
 */
#include "app/wire/dac_sync.h"

#include "app/json/coding.h"

namespace korvel::app {

const std::array<std::optional<DacSyncPause>, 8> DacSyncSettings::pauses = {
    std::nullopt,
    DacSyncPause::autoPause(),
    DacSyncPause::after(0.5),
    DacSyncPause::after(1),
    DacSyncPause::after(1.5),
    DacSyncPause::after(2),
    DacSyncPause::after(3),
    DacSyncPause::after(5)};

}  // namespace korvel::app

namespace korvel::app::json {

DacSyncPause Coding<DacSyncPause>::read(const Value& v, const Path& path) {
    if (v.is_number()) return DacSyncPause::after(v.get<double>());
    if (!v.is_string()) wrongKind(v, "a string", path);
    if (v.get_ref<const std::string&>() == "auto") return DacSyncPause::autoPause();
    fail(path, "pause_s is seconds or \"auto\"");
}

Value Coding<DacSyncPause>::write(const DacSyncPause& p, const Path& path) {
    // The seconds are ignored here, as in equality and the hash, so equal automatic pauses have
    // one wire form.
    if (p.automatic) return Value("auto");
    return json::write(p.seconds, path);
}

namespace {

// An absent key and a null both give nullopt, so {} and {"max_rate": null} read as equal settings.
template <class T>
std::optional<T> optionalMember(const Value& v, const Path& path, const char* name) {
    auto it = v.find(name);
    if (it == v.end()) return std::nullopt;
    return json::read<std::optional<T>>(*it, path.member(name));
}

}  // namespace

DacSyncSettings Coding<DacSyncSettings>::read(const Value& v, const Path& path) {
    if (!v.is_object()) wrongKind(v, "an object", path);
    DacSyncSettings s;
    s.enabled = optionalMember<bool>(v, path, "enabled");
    s.mode = optionalMember<DacSyncMode>(v, path, "mode");
    s.maxRate = optionalMember<double>(v, path, "max_rate");
    s.apps = optionalMember<std::map<std::string, bool>>(v, path, "apps");
    s.idleRate = optionalMember<double>(v, path, "idle_rate");
    s.pauseS = optionalMember<DacSyncPause>(v, path, "pause_s");
    return s;
}

Value Coding<DacSyncSettings>::write(const DacSyncSettings& s, const Path& path) {
    Value out = Value::object();
    if (s.enabled) out["enabled"] = *s.enabled;
    if (s.mode) out["mode"] = json::write(*s.mode, path.member("mode"));
    // Written without a guard, unlike enabled and mode: with the key left out, the daemon's merge
    // would keep its old limit instead of clearing it.
    out["max_rate"] = json::write(s.maxRate, path.member("max_rate"));
    if (s.apps) out["apps"] = json::write(*s.apps, path.member("apps"));
    out["idle_rate"] = json::write(s.idleRate, path.member("idle_rate"));
    if (s.pauseS) out["pause_s"] = json::write(*s.pauseS, path.member("pause_s"));
    return out;
}

}  // namespace korvel::app::json
