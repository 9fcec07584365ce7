/*
 * Reads which sample rates an output device takes, picks the one to set for a track, and words the
 * log lines and the sentence shown when a track's rate is not followed. Ranges from
 * `available_rates` go two ways: `offered_rates` turns them into a list of discrete rates, which
 * `device_rates` joins with the transport and settability for `rate_hold` to explain, while
 * `nearest_rate` works on the raw ranges for `rate_to_set`. Nothing here changes a device or keeps
 * state between calls. Rates are in Hz and compared exactly, as doubles.
 */
#include "eq-macos/engine/rates.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvel::engine {

using audio::Address;
using audio::Selector;

// Both reads must succeed, and either failure carries the same step name. A value of another type
// is no error: it gives an empty list.
Result<std::vector<audio::Range>> available_rates(audio::Server& server, audio::ObjectId device) {
    const Address address{Selector::available_rates};
    std::size_t bytes = 0;
    audio::Status st = server.get_size(device, address, bytes);
    if (st != audio::status::ok) return Error{"read available sample rates", st};
    audio::Value v;
    st = server.get(device, address, v);
    if (st != audio::status::ok) return Error{"read available sample rates", st};
    std::vector<audio::Range> ranges;
    if (auto* list = std::get_if<std::vector<audio::Range>>(&v)) ranges = *list;
    // The list is cut to what the size read before it accounts for and never grows: a size of 40
    // bytes keeps at most two ranges.
    ranges.resize(std::min(ranges.size(), bytes / 16));
    return ranges;
}

// The answer is ascending and free of duplicates, so its size can be used as a count of distinct
// rates.
std::vector<double> offered_rates(const std::vector<audio::Range>& ranges) {
    std::vector<double> rates;
    for (const audio::Range& r : ranges) {
        if (std::isnan(r.min)) continue;  // no rate to take from it
        // Written as a negation so that a NaN maximum also lands here: such a range, like one with
        // equal or reversed ends, counts as the single rate `min`.
        if (!(r.max > r.min)) rates.push_back(r.min);
        for (double standard : kStandardRates)
            if (r.min <= standard && standard <= r.max) rates.push_back(standard);
    }
    // Sorting comes first because `std::unique` drops only neighbours. A single-rate range at a
    // standard rate adds it twice, here and in the loop above.
    std::sort(rates.begin(), rates.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

// Has no failure to report: a read that fails leaves no rates, a transport of 0 or not settable,
// and the rest is still filled in.
DeviceRates device_rates(audio::Server& server, audio::ObjectId device) {
    DeviceRates out;
    auto ranges = available_rates(server, device);
    if (auto* list = std::get_if<std::vector<audio::Range>>(&ranges)) out.rates = offered_rates(*list);
    audio::Value v;
    std::uint32_t kind = 0;
    if (server.get(device, Address{Selector::transport_type}, v) == audio::status::ok)
        if (auto* code = std::get_if<std::uint32_t>(&v)) kind = *code;
    bool settable = false;
    // A failed call counts as not settable, whatever it left in the flag.
    if (server.is_settable(device, Address{Selector::nominal_rate}, settable) != audio::status::ok) settable = false;
    using T = audio::Transport;
    const auto t = static_cast<T>(kind);
    const bool external = t == T::usb || t == T::thunderbolt || t == T::firewire || t == T::pci;
    // PipeWire's rates are the ones its graph is configured to allow, not the device's: an
    // interface that allows one only today is a DAC all the same, held to that rate.
    audio::Value name;
    const bool graph_rates = server.get(audio::system_object, Address{Selector::name}, name) == audio::status::ok &&
                             std::holds_alternative<std::string>(name) && std::get<std::string>(name) == "PipeWire";
    // A settable USB output with only 48000 is a DAC under PipeWire but not under another server;
    // with 44100 and 48000 it is one under both.
    out.dac = (out.rates.size() > 1 || graph_rates) && settable && external;
    out.kind = t;
    out.settable = settable;
    return out;
}

// 44100 gives "44.1 kHz".
std::string khz_text(double rate_hz) { return rate_text(rate_hz / 1000.0) + " kHz"; }

namespace {

// What an output that is no interface of its own is, as a sentence names it.
std::optional<std::string> kind_words(audio::Transport kind) {
    using T = audio::Transport;
    // No words for the interface buses or an unknown transport; `rate_hold` then says it can't
    // tell what the output is.
    switch (kind) {
    case T::built_in: return "a built-in output";
    case T::bluetooth:
    case T::bluetooth_le: return "a Bluetooth output";
    case T::hdmi:
    case T::display_port: return "an HDMI or DisplayPort output";
    case T::aggregate:
    case T::auto_aggregate: return "a combined output";
    case T::virtual_device: return "a virtual output";
    default: return std::nullopt;
    }
}

}  // namespace

// The first reason that applies wins: the kind of output, then a rate that can't be set, then a
// rate not offered. None means there is nothing to explain.
std::optional<std::string> rate_hold(const DeviceRates& rates, const HoldNames& names, double asked_hz,
                                     std::optional<double> nearest_hz) {
    using T = audio::Transport;
    // Already at the track's rate: nothing is held back, whatever the output.
    if (asked_hz == names.now_hz) return std::nullopt;
    const std::string stays = ", so it stays at " + khz_text(names.now_hz);
    const bool external = rates.kind == T::usb || rates.kind == T::thunderbolt || rates.kind == T::firewire ||
                          rates.kind == T::pci;
    if (!external) {
        if (auto words = kind_words(rates.kind))
            return names.output + " is " + *words + stays +
                   ": korvel follows each track's rate on a USB, PCI or PCIe audio interface.";
        return "korvel can't tell whether " + names.output + " is an audio interface (" + names.server +
               " names no bus or sound card for it)" + stays + ": korvel follows each track's rate on a USB, PCI or "
               "PCIe audio interface.";
    }
    if (!rates.settable) return names.server + " doesn't let korvel set the rate of " + names.output + stays + ".";
    const bool offered = std::find(rates.rates.begin(), rates.rates.end(), asked_hz) != rates.rates.end();
    // An offered rate needs no sentence, even though the output isn't at it yet.
    if (offered) return std::nullopt;
    const std::string track = "this " + khz_text(asked_hz) + " track";
    // With the output at 48000 and 96000 asked, a nearest rate of 88200 reads "plays at 88.2 kHz";
    // a nearest of 48000, or none, reads "is resampled to 48 kHz".
    const std::string plays = nearest_hz && *nearest_hz != names.now_hz ? " plays at " + khz_text(*nearest_hz)
                                                                         : " is resampled to " + khz_text(names.now_hz);
    if (names.server == "PipeWire") {
        // PipeWire switches only between the rates it allows. Its "settings" metadata
        // takes a new list at once, for as long as the server runs; its configuration
        // files are read as it starts.
        const std::string what = rates.rates.size() <= 1 && !rates.rates.empty()
                                     ? "PipeWire allows only " + khz_text(rates.rates.front())
                                     : "PipeWire doesn't allow " + khz_text(asked_hz);
        // The command replaces the whole list, so the rates already allowed are repeated in it:
        // 48000 allowed and 44100 asked gives "[ 44100 48000 ]".
        std::vector<double> allowed = rates.rates;
        allowed.push_back(asked_hz);
        std::sort(allowed.begin(), allowed.end());
        std::string list;
        for (double hz : allowed) list += rate_text(hz) + " ";
        return what + ", so " + track + plays + ": to allow " + rate_text(asked_hz) +
               " now, run pw-metadata -n settings 0 clock.allowed-rates '[ " + list +
               "]'; to keep it after PipeWire restarts, also add it to default.clock.allowed-rates in a file in "
               "~/.config/pipewire/pipewire.conf.d/.";
    }
    const std::string what = rates.rates.size() <= 1 && !rates.rates.empty()
                                 ? names.output + " offers only " + khz_text(rates.rates.front())
                                 : names.output + " doesn't offer " + khz_text(asked_hz);
    return what + ", so " + track + plays + ".";
}

// Unlike `offered_rates`, this may answer a rate anywhere inside a range. On a tie the earlier
// range wins; without a usable range there is no answer.
std::optional<double> nearest_rate(const std::vector<audio::Range>& ranges, double rate_hz) {
    std::optional<double> best;
    for (const audio::Range& r : ranges) {
        if (std::isnan(r.min)) continue;
        // `std::clamp` needs its upper bound at or above the lower one; `std::max` ensures that
        // for reversed ends and, with `r.min` first, for a NaN maximum.
        const double candidate = std::clamp(rate_hz, r.min, std::max(r.min, r.max));
        if (!best || std::fabs(candidate - rate_hz) < std::fabs(*best - rate_hz)) best = candidate;
    }
    return best;
}

RateToSet rate_to_set(const std::vector<audio::Range>& ranges, std::int32_t hog_pid, std::int32_t own_pid,
                      double nominal_hz, double asked_hz) {
    // -1 means no process holds the device exclusively. When another process does, no rate is even
    // looked for.
    if (hog_pid != -1 && hog_pid != own_pid) return {};
    RateToSet out;
    out.nearest = nearest_rate(ranges, asked_hz);
    // False when setting would change nothing: on a device fixed at 48000 and already there, 44100
    // asked has 48000 as its nearest.
    out.set = out.nearest && *out.nearest != nominal_hz;
    return out;
}

// None when there is no default output or its rate can't be read; the error itself is dropped.
std::optional<double> output_rate(audio::Server& server) {
    auto device = default_output(server);
    if (auto* id = std::get_if<audio::ObjectId>(&device)) {
        auto rate = nominal_rate(server, *id);
        if (auto* hz = std::get_if<double>(&rate)) return *hz;
    }
    return std::nullopt;
}

// Writes the shortest digits that read back as the same double, whatever the locale. The buffer
// holds any double in that form, so "?" is only a fallback.
std::string rate_text(double rate_hz) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, rate_hz);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// The target and the asked rate are both written because they differ when the device lacks the
// asked one: "48000 -> 88200 Hz (96000 Hz asked)".
std::string switching_line(Transport kind, audio::ObjectId device, double now_hz, double target_hz,
                           double asked_hz, bool hushed) {
    return std::string("korvel: switching the ") + transport_label(kind) + " output (device " +
           std::to_string(device) + ") " + rate_text(now_hz) + " -> " + rate_text(target_hz) + " Hz (" +
           rate_text(asked_hz) + " Hz asked); hushed: " + (hushed ? "true" : "false");
}

// The plus sign is fixed text, so `ms` is meant to be an elapsed time: 12 reads "set +12 ms".
std::string rate_set_line(Transport kind, double target_hz, std::int64_t ms) {
    return std::string("korvel: the ") + transport_label(kind) + " output: " + rate_text(target_hz) + " Hz set +" +
           std::to_string(ms) + " ms";
}

std::string rate_failed_line(Transport kind, double target_hz, const Error& failure) {
    return std::string("korvel: the ") + transport_label(kind) + " output: setting " + rate_text(target_hz) +
           " Hz: " + failure.text();
}

}  // namespace korvel::engine
