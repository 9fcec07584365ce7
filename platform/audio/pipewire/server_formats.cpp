// The format each application's output stream plays in, as it negotiated it with the
// server: the track's source format (rate, and bits per sample of an integer format)
// for a player that opens its stream in the format of what it decodes. A sink's is the
// format it plays to its hardware in: its stream's physical format.

#include "platform/audio/pipewire/server_impl.h"

#include <spa/param/audio/format-utils.h>

namespace korvel::audio {

namespace {

// Bits per sample of a raw format; 0 for floating point and for what is not known.
std::uint32_t integer_bits(std::uint32_t format) {
    switch (format) {
    case SPA_AUDIO_FORMAT_S8:
    case SPA_AUDIO_FORMAT_U8:
    case SPA_AUDIO_FORMAT_S8P:
    case SPA_AUDIO_FORMAT_U8P: return 8;
    case SPA_AUDIO_FORMAT_S16_LE:
    case SPA_AUDIO_FORMAT_S16_BE:
    case SPA_AUDIO_FORMAT_U16_LE:
    case SPA_AUDIO_FORMAT_U16_BE:
    case SPA_AUDIO_FORMAT_S16P: return 16;
    case SPA_AUDIO_FORMAT_S24_LE:
    case SPA_AUDIO_FORMAT_S24_BE:
    case SPA_AUDIO_FORMAT_U24_LE:
    case SPA_AUDIO_FORMAT_U24_BE:
    case SPA_AUDIO_FORMAT_S24_32_LE:
    case SPA_AUDIO_FORMAT_S24_32_BE:
    case SPA_AUDIO_FORMAT_U24_32_LE:
    case SPA_AUDIO_FORMAT_U24_32_BE:
    case SPA_AUDIO_FORMAT_S24P:
    case SPA_AUDIO_FORMAT_S24_32P: return 24;
    case SPA_AUDIO_FORMAT_S32_LE:
    case SPA_AUDIO_FORMAT_S32_BE:
    case SPA_AUDIO_FORMAT_U32_LE:
    case SPA_AUDIO_FORMAT_U32_BE:
    case SPA_AUDIO_FORMAT_S32P: return 32;
    default: return 0;
    }
}

// Bits per sample of a floating-point format; 0 for the others.
std::uint32_t floating_bits(std::uint32_t format) {
    switch (format) {
    case SPA_AUDIO_FORMAT_F32_LE:
    case SPA_AUDIO_FORMAT_F32_BE:
    case SPA_AUDIO_FORMAT_F32P: return 32;
    case SPA_AUDIO_FORMAT_F64_LE:
    case SPA_AUDIO_FORMAT_F64_BE:
    case SPA_AUDIO_FORMAT_F64P: return 64;
    default: return 0;
    }
}

}  // namespace

void PipeWireServer::Impl::take_format(Node& n, const spa_pod* param) {
    StreamFormat format;
    std::uint32_t sample_bits = 0;
    std::uint32_t media_type = 0, media_subtype = 0;
    spa_audio_info_raw raw{};
    if (param && spa_format_parse(param, &media_type, &media_subtype) >= 0 && media_type == SPA_MEDIA_TYPE_audio &&
        media_subtype == SPA_MEDIA_SUBTYPE_raw && spa_format_audio_raw_parse(param, &raw) >= 0 && raw.rate > 0) {
        format.sample_rate = raw.rate;
        format.channels = raw.channels;
        format.bits_per_channel = integer_bits(raw.format);
        format.floating = floating_bits(raw.format) > 0;
        sample_bits = format.floating ? floating_bits(raw.format) : format.bits_per_channel;
    }
    // An encoded format played through as it is (IEC 958, DSD, a compressed format): the
    // device is the stream's alone. Samples in the graph's own format (raw, dsp) are not.
    const bool passthrough = param && media_type == SPA_MEDIA_TYPE_audio &&
                             (media_subtype == SPA_MEDIA_SUBTYPE_iec958 || media_subtype == SPA_MEDIA_SUBTYPE_dsd ||
                              media_subtype >= SPA_MEDIA_SUBTYPE_START_Audio);
    if (passthrough != n.passthrough) {
        n.passthrough = passthrough;
        route_streams();
        relink_all();
    }
    if (format == n.format && sample_bits == n.sample_bits) return;
    n.format = format;
    n.sample_bits = sample_bits;
    // A device that plays at a new rate: the taps of the procedures on it take it too.
    if (n.device != no_object && format.sample_rate > 0)
        for (auto& [id, a] : aggregates)
            if (a.desc.main_subdevice == n.name) renegotiate_taps(a);
    tell_format(n);
}

void PipeWireServer::Impl::tell_format(const Node& n) {
    if (n.out_stream != no_object) notify(n.out_stream, Selector::physical_format);
    if (n.pid <= 0) return;
    notify(process_of(n.pid), Selector::process_source_format);
    notify(system_object, Selector::process_source_format);
}

// The format of the process's output stream: a running one's before one at rest, the
// newest first.
std::optional<StreamFormat> PipeWireServer::Impl::source_format(std::int32_t pid) {
    std::optional<StreamFormat> found;
    bool running = false;
    for (auto& [id, n] : nodes) {
        if (n->pid != pid || n->media_class != "Stream/Output/Audio" || !n->has_format()) continue;
        if (found && running && !n->running) continue;
        found = n->format;
        running = n->running;
    }
    return found;
}

std::vector<ObjectId> PipeWireServer::Impl::formatted_processes() {
    std::vector<ObjectId> out;
    for (auto& [pid, id] : processes)
        if (source_format(pid)) out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace korvel::audio
