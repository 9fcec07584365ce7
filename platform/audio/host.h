#pragma once
// What the platform tells of the machine's processes and application bundles: the
// engine names the apps behind the audio server's process objects with it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::audio {

// One value of an application bundle's information dictionary.
struct InfoValue {
    enum class Kind : std::uint8_t { number, text, other };
    Kind kind = Kind::other;
    double number = 0;
    std::string text;

    static InfoValue of(double n) { return {Kind::number, n, {}}; }
    static InfoValue of(std::string t) { return {Kind::text, 0, std::move(t)}; }
};

// An application bundle as the platform opens it.
struct BundleRecord {
    std::optional<std::string> identifier;
    std::map<std::string, InfoValue> info;
};

// What an audio server tells of the application behind a process object, as its
// client and streams name it; every member empty where nothing names it.
struct AppProperties {
    std::string portal_app_id;  // the sandbox's app id (pipewire.access.portal.app_id)
    std::string app_id;         // application.id
    std::string binary;         // application.process.binary
    std::string name;           // application.name
    // media.role of each of its playback streams, in stream order ("" for none).
    std::vector<std::string> roles;
    // The file name of the program the process runs, as the kernel tells it; "" when the
    // process could not be told for sure (then only what its client says names it).
    std::string program{};
    friend bool operator==(const AppProperties&, const AppProperties&) = default;
};

}  // namespace korvel::audio
