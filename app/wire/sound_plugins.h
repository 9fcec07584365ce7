#pragma once
// The sound plugins' settings, as the plugin map carries them and as POST /plugins/{id}
// takes and answers them. Every member is optional and sent only when set; values are
// never clamped here.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/json/keys.h"
#include "app/wire/presence.h"

namespace korvel::app {

// The limiter (which alone uses the last two members) and the on/off plugins loudness,
// linear phase and per-device presets.
struct Toggled {
    std::optional<bool> enabled;
    std::optional<double> extraLoudnessDb;
    std::optional<bool> dynamicBass;
    bool operator==(const Toggled&) const = default;
};

enum class Crossfeed { off, light, medium, strong };
inline constexpr std::array<Crossfeed, 4> allCrossfeeds = {Crossfeed::off, Crossfeed::light, Crossfeed::medium,
                                                           Crossfeed::strong};

struct CrossfeedSettings {
    std::optional<Crossfeed> level;  // `off` is a level: there is no separate switch
    bool operator==(const CrossfeedSettings&) const = default;
};

enum class SpeakerSetup { laptop, desktop, hifi };
inline constexpr std::array<SpeakerSetup, 3> allSpeakerSetups = {SpeakerSetup::laptop, SpeakerSetup::desktop,
                                                                 SpeakerSetup::hifi};
enum class WidenerStrength { light, medium, strong };
inline constexpr std::array<WidenerStrength, 3> allWidenerStrengths = {WidenerStrength::light,
                                                                       WidenerStrength::medium,
                                                                       WidenerStrength::strong};

struct WidenerSettings {
    std::optional<bool> enabled;
    std::optional<SpeakerSetup> setup;
    std::optional<WidenerStrength> strength;
    bool operator==(const WidenerSettings&) const = default;
};

struct ConvolverSettings {
    std::optional<bool> enabled;
    std::optional<std::string> file;  // the copy of the impulse response the convolver reads
    std::optional<std::string> name;  // the chosen file's own name, for display
    bool operator==(const ConvolverSettings&) const = default;
};

// Marks the room-correction fit plugin as listed.
struct PersonalAutoEqSettings {
    bool operator==(const PersonalAutoEqSettings&) const = default;
};

// Two lowercase hexadecimal digits per byte, in order.
std::string hexText(std::span<const std::uint8_t> bytes);
// The name of an impulse response's copy in the "convolver" folder: its SHA-256 digest
// in hexadecimal and ".wav", so the same content is copied once.
std::string impulseFileName(std::span<const std::uint8_t> content);

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct EnumNames<Crossfeed> {
    static constexpr std::array names = {std::pair{Crossfeed::off, "off"}, std::pair{Crossfeed::light, "light"},
                                         std::pair{Crossfeed::medium, "medium"},
                                         std::pair{Crossfeed::strong, "strong"}};
};
template <>
struct EnumNames<SpeakerSetup> {
    static constexpr std::array names = {std::pair{SpeakerSetup::laptop, "laptop"},
                                         std::pair{SpeakerSetup::desktop, "desktop"},
                                         std::pair{SpeakerSetup::hifi, "hifi"}};
};
template <>
struct EnumNames<WidenerStrength> {
    static constexpr std::array names = {std::pair{WidenerStrength::light, "light"},
                                         std::pair{WidenerStrength::medium, "medium"},
                                         std::pair{WidenerStrength::strong, "strong"}};
};
KORVEL_APP_KEYS(Toggled,
    key("enabled", &T::enabled), key("extra_loudness_db", &T::extraLoudnessDb), key("dynamic_bass", &T::dynamicBass));
KORVEL_APP_KEYS(CrossfeedSettings, key("level", &T::level));
KORVEL_APP_KEYS(WidenerSettings, key("enabled", &T::enabled), key("setup", &T::setup), key("strength", &T::strength));
KORVEL_APP_KEYS(ConvolverSettings, key("enabled", &T::enabled), key("file", &T::file), key("name", &T::name));
template <>
struct Coding<PersonalAutoEqSettings> : wire::PresenceCoding<PersonalAutoEqSettings> {};

// Their readers and writers are compiled once, in sound_plugins.cpp.
extern template struct RecordCoding<Toggled>;
extern template struct RecordCoding<CrossfeedSettings>;
extern template struct RecordCoding<WidenerSettings>;
extern template struct RecordCoding<ConvolverSettings>;

}  // namespace korvel::app::json
