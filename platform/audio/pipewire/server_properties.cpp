// Reading the model as the layer's properties.

#include "platform/audio/pipewire/server_impl.h"
#include "platform/audio/pipewire/sink_kind.h"
#include "platform/audio/tap_properties.h"
#include "platform/audio/translations.h"

namespace korvel::audio {

// ---- properties --------------------------------------------------------------------------

Status PipeWireServer::Impl::read(ObjectId object, const Address& a, Value& out, const Value* q, bool probe) {
    // The first table that knows the id answers, so the order of these checks decides which reader
    // runs. Only the system, device and aggregate readers take the probe flag, and only the first
    // two take the query.
    if (object == system_object) return read_system(a.selector, out, q, probe);
    if (Node* n = device_node(object)) return read_device(*n, a, out, q, probe);
    if (auto it = aggregates.find(object); it != aggregates.end()) return read_aggregate(it->second, a, out, probe);
    if (auto it = streams.find(object); it != streams.end()) return read_stream(it->second, a.selector, out);
    // The table runs from pid to object id, so finding a process by its object takes a walk over
    // it.
    for (auto& [pid, id] : processes)
        if (id == object) return read_process(pid, a.selector, out);
    // An id kept in gone answers bad_device, which a caller can tell from bad_object, the answer
    // for an id that no table holds.
    if (gone.count(object)) return status::bad_device;
    if (auto it = taps.find(object); it != taps.end())
        return read_tap_property(a.selector, it->second.desc, it->second.uuid, rate(), out);
    return status::bad_object;
}

Status PipeWireServer::Impl::read_system(Selector sel, Value& out, const Value* q, bool probe) {
    switch (sel) {
    // Value is a variant, so the exact type written here picks the alternative a reader has to ask
    // for; the braces keep it a 32-bit unsigned number.
    case Selector::default_output: out = std::uint32_t{default_output()}; return status::ok;
    case Selector::device_list: {
        std::vector<ObjectId> ids;
        for (auto& [id, pw] : devices) ids.push_back(id);
        for (auto& [id, ag] : aggregates) ids.push_back(id);
        // Devices and aggregates come from two tables; sorting the joined list gives one ascending
        // order whichever table an id came from.
        std::sort(ids.begin(), ids.end());
        out = ids;
        return status::ok;
    }
    case Selector::unlinked_processes: out = unlinked_processes(); return status::ok;
    case Selector::session_manager_exits: out = session_manager_exits; return status::ok;
    case Selector::process_object_list: {
        std::vector<ObjectId> ids;
        for (auto& [pid, id] : processes) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        out = ids;
        return status::ok;
    }
    case Selector::service_restarted: out = std::uint32_t{0}; return status::ok;
    case Selector::translate_pid_to_process:
    case Selector::translate_uid_to_device:
        // Both translations share one helper, which gets the two lookups as callbacks: the pid or
        // uid to translate arrives in the query, not in the address.
        return read_translation(sel, q, probe,
                                {[&](std::int32_t pid) { return process_of(pid); },
                                 [&](const std::string& uid) { return device_by_uid(uid); }},
                                out);
    case Selector::name: out = std::string("PipeWire"); return status::ok;
    // The graph's own rate ("default.clock.rate"), whatever is forced meanwhile.
    case Selector::nominal_rate: out = clock_rate; return status::ok;
    case Selector::process_source_format: out = formatted_processes(); return status::ok;
    default: return status::unknown_property;
    }
}

Status PipeWireServer::Impl::read_device(const Node& device, const Address& a, Value& out, const Value* q, bool probe) {
    const Selector sel = a.selector;
    const Node* n = &device;
    // Element 0 stands for the whole sink, 1 and 2 for its first two channels. A mono sink answers
    // for 0 and 1, a six-channel one for 0 to 2, and element 3 is unknown on both. The check also
    // keeps the index in linear() within volumes, so each use of linear(a.element) must come after
    // it.
    const bool volume_here = a.scope == Scope::output && n->has_volume &&
                             (a.element == 0 || a.element <= n->volumes.size()) && a.element <= 2;
    // Element 0 reads as the loudest channel: volumes of 0.25 and 0.5 give 0.5 for element 0, 0.25
    // for element 1 and 0.5 for element 2.
    auto linear = [&](std::uint32_t element) {
        if (element == 0) return static_cast<double>(*std::max_element(n->volumes.begin(), n->volumes.end()));
        return static_cast<double>(n->volumes[element - 1]);
    };
    switch (sel) {
    case Selector::name: out = n->description.empty() ? n->name : n->description; return status::ok;
    case Selector::device_uid: out = n->name; return status::ok;
    case Selector::transport_type:
        out = static_cast<std::uint32_t>(
            sink_transport(SinkFacts{n->bus, n->form_factor, n->name, n->factory, n->driver, n->network, n->raop}));
        return status::ok;
    // This is the rate the graph has now, the same for each device, where the system object
    // answers with clock_rate. Listeners to this selector are told by set_force_rate when rate()
    // changes.
    case Selector::nominal_rate: out = rate(); return status::ok;
    case Selector::available_rates: {
        std::vector<Range> ranges;
        // Rates are single values, so each becomes a range with equal ends, such as 48000 to
        // 48000. With no list of allowed rates the present one stands in, and the answer is never
        // empty.
        for (double r : allowed_rates) ranges.push_back({r, r});
        if (ranges.empty()) ranges.push_back({rate(), rate()});
        out = ranges;
        return status::ok;
    }
    case Selector::is_alive: out = std::uint32_t{1}; return status::ok;
    case Selector::hog_mode: out = holder_of(*n); return status::ok;
    case Selector::streams:
    case Selector::stream_configuration: {
        // Any scope but input is answered as output, so a read in the global scope also finds the
        // sink's one stream. In the input scope the read succeeds with an empty list.
        const bool output = a.scope != Scope::input;
        if (sel == Selector::streams) out = output ? std::vector<ObjectId>{n->out_stream} : std::vector<ObjectId>{};
        else out = output ? BufferLayout{{sink_channels(*n)}} : BufferLayout{};
        return status::ok;
    }
    case Selector::processor_overload: out = std::uint32_t{0}; return status::ok;
    case Selector::volume_db:
        if (!volume_here) return status::unknown_property;
        out = static_cast<float>(linear_to_db(linear(a.element)));
        return status::ok;
    case Selector::volume_scalar:
        if (!volume_here) return status::unknown_property;
        // The scalar is the cube root of the linear gain: a gain of 0.125 reads as 0.5. Code that
        // sets a volume from a scalar has to cube it, or the value read back will differ from the
        // one set.
        out = static_cast<float>(std::cbrt(linear(a.element)));
        return status::ok;
    case Selector::volume_range_db:
        if (!volume_here) return status::unknown_property;
        out = Range{kFloorDb, 0.0};
        return status::ok;
    case Selector::db_to_scalar:
        if (!volume_here) return status::unknown_property;
        // A probe asks only whether the property exists and comes without a query, as from
        // settable, so it must return before the query is looked at. It leaves out untouched.
        if (probe) return status::ok;
        if (!q || !std::holds_alternative<float>(*q)) return status::param;
        // The gain is capped at 1 before the cube root, so a level above 0 dB gives a scalar of 1,
        // in step with the upper end of volume_range_db.
        out = static_cast<float>(std::cbrt(std::min(1.0, db_to_linear(std::get<float>(*q)))));
        return status::ok;
    case Selector::mute:
        // Mute belongs to the whole sink: asked of a single channel it is unknown, unlike the
        // volumes.
        if (a.scope != Scope::output || a.element != 0 || !n->has_mute) return status::unknown_property;
        out = std::uint32_t{n->mute ? 1u : 0u};
        return status::ok;
    case Selector::virtual_main_volume:
        if (a.scope != Scope::output || a.element != 0 || !n->has_volume) return status::unknown_property;
        // The same number as volume_scalar at element 0, but with no per-channel form.
        out = static_cast<float>(std::cbrt(linear(0)));
        return status::ok;
    default: return status::unknown_property;
    }
}

Status PipeWireServer::Impl::read_aggregate(const Aggregate& ag, const Address& a, Value& out, bool probe) {
    const Selector sel = a.selector;
    switch (sel) {
    case Selector::name: out = ag.desc.name; return status::ok;
    case Selector::device_uid: out = ag.desc.uid; return status::ok;
    case Selector::transport_type: out = static_cast<std::uint32_t>(Transport::aggregate); return status::ok;
    case Selector::nominal_rate: out = rate(); return status::ok;
    // An aggregate offers just the rate the graph has now, even where allowed_rates holds several.
    case Selector::available_rates: out = std::vector<Range>{{rate(), rate()}}; return status::ok;
    case Selector::is_alive: out = std::uint32_t{ag.alive ? 1u : 0u}; return status::ok;
    case Selector::streams: {
        std::vector<ObjectId> ids;
        // Input scope gives the input streams, output scope the one output stream, and any other
        // scope both, inputs first. The layout below keeps the same order, so that entry i of one
        // describes entry i of the other.
        if (a.scope != Scope::output) ids = ag.in_streams;
        if (a.scope != Scope::input) ids.push_back(ag.out_stream);
        out = ids;
        return status::ok;
    }
    case Selector::stream_configuration: {
        BufferLayout layout;
        // Each input stream counts as one stereo buffer: three of them and a six-channel output
        // read in the global scope as 2, 2, 2, 6.
        if (a.scope != Scope::output) layout.channels.assign(ag.in_streams.size(), 2);
        if (a.scope != Scope::input) layout.channels.push_back(ag.out_channels);
        out = layout;
        return status::ok;
    }
    case Selector::processor_overload: out = std::uint32_t{0}; return status::ok;
    case Selector::io_proc_stream_usage:
        if (a.scope != Scope::input) return status::unknown_property;
        // The property exists but its value cannot be read back. The probe succeeds so that
        // settable can still report it as writable.
        return probe ? status::ok : status::illegal_operation;
    case Selector::processing_latency: out = ag.latency; return status::ok;
    case Selector::wakes_output: out = std::uint32_t{ag.wakes ? 1u : 0u}; return status::ok;
    default: return status::unknown_property;
    }
}

Status PipeWireServer::Impl::read_stream(const StreamObj& stream, Selector sel, Value& out) {
    if (sel == Selector::physical_format) {
        // A stream has no format of its own here: it is looked up through the device it belongs
        // to. Until that sink has told a format, the property is unknown rather than zero.
        const Node* sink = device_node(stream.device);
        if (!sink || !sink->has_format()) return status::unknown_property;
        StreamFormat physical = sink->format;
        // The copy differs from the sink's format only in its bit depth, which is taken from the
        // sink's samples.
        physical.bits_per_channel = sink->sample_bits;
        out = physical;
        return status::ok;
    }
    if (sel != Selector::terminal_type) return status::unknown_property;
    out = stream.terminal;
    return status::ok;
}

Status PipeWireServer::Impl::read_process(std::int32_t pid, Selector sel, Value& out) {
    // What the process is doing is worked out from the nodes and links before the selector is
    // looked at, so the running flags and the device list in one answer come from the same pass.
    bool out_running = false, in_running = false;
    std::vector<ObjectId> devs;
    for (auto& [nid, n] : nodes) {
        if (n->pid != pid || !n->running) continue;
        // Input counts when the stream records a source (a microphone): recording
        // a sink's monitor is listening to what plays, not taking part in a call.
        if (n->media_class == "Stream/Input/Audio")
            for (auto& [lid, l] : links)
                if (l.in_node == nid)
                    if (auto from = nodes.find(l.out_node);
                        from != nodes.end() && from->second->media_class.rfind("Audio/Source", 0) == 0)
                        in_running = true;
        if (n->media_class != "Stream/Output/Audio") continue;
        // Playback counts as running even with no link, so a process can be running output and
        // have an empty device list; input counts only through a link from a source.
        out_running = true;
        for (auto& [lid, l] : links)
            if (l.out_node == nid)
                if (auto d = nodes.find(l.in_node); d != nodes.end() && d->second->device) devs.push_back(d->second->device);
    }
    switch (sel) {
    case Selector::process_pid: out = pid; return status::ok;
    case Selector::process_bundle_id: {
        std::string binary;
        // The walk does not stop at a match, so the last node with a program name decides. With
        // none, the answer is an empty string and still ok.
        for (auto& [nid, n] : nodes)
            if (n->pid == pid && !n->binary.empty()) binary = n->binary;
        out = binary;
        return status::ok;
    }
    case Selector::process_is_running: out = std::uint32_t{out_running || in_running}; return status::ok;
    case Selector::process_running_input: out = std::uint32_t{in_running}; return status::ok;
    case Selector::process_running_output: out = std::uint32_t{out_running}; return status::ok;
    case Selector::process_source_format: {
        auto format = source_format(pid);
        if (!format) return status::unknown_property;
        out = *format;
        return status::ok;
    }
    case Selector::process_devices:
        // unique removes only neighbours that are equal, so the sort has to come first: 7, 5, 7
        // becomes 5, 7, 7 and then 5, 7.
        std::sort(devs.begin(), devs.end());
        devs.erase(std::unique(devs.begin(), devs.end()), devs.end());
        out = devs;
        return status::ok;
    default: return status::unknown_property;
    }
}

// mu held. The application behind a process object: the first of its streams (by id)
// that names each property, else its clients; the roles of its playback streams; the
// program and sandbox as the system tells them for a process that could be told.
std::string PipeWireServer::Impl::tap_label(const TapDescription& d) {
    if (d.global_excluding) return "korvel: all apps, equalised";
    // An app's own name as it gives it, cut short: what a client says of itself is
    // outside input, and a settings list has room for a few words.
    constexpr std::size_t kMostNameBytes = 40;
    std::vector<std::string> names;
    for (ObjectId process : d.processes) {
        const auto app = app_of(process);
        // Processes that are no longer known, and this process itself, have no application and are
        // left out of the label.
        if (!app) continue;
        std::string name = !app->name.empty() ? app->name : app->binary;
        if (name.size() > kMostNameBytes) {
            // The byte at cut is the first one dropped. If a two-byte character fills bytes 39 and
            // 40, byte 40 is a continuation byte, so cut steps back to 39 and the whole character
            // goes.
            std::size_t cut = kMostNameBytes;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
            name = name.substr(0, cut) + "\u2026";
        }
        // Names are compared after they are shortened, so two apps whose long names shorten to the
        // same text appear once.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    // A slot kept ready for an app says so: it holds none.
    if (names.empty()) return "korvel: unused, for an app at its own level";
    // At most three names are written out: five apps A to E give "A, B, C and 2 more".
    std::string joined;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) joined += (i ? ", " : "") + names[i];
    if (names.size() > 3) joined += " and " + std::to_string(names.size() - 3) + " more";
    return "korvel: " + joined + (names.size() == 1 ? " at its own level" : " at their own level");
}

void PipeWireServer::Impl::relabel(Tap& t) {
    if (!t.desc || !t.node || !t.node->stream) return;
    std::string label = tap_label(*t.desc);
    // An unchanged label ends here, so relabelling again costs no property update on the stream.
    if (label == t.label) return;
    t.label = std::move(label);
    // The dictionary item holds a bare pointer to the text, so it must point into t.label, which
    // outlives the call; the local string has been moved from by now.
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_DESCRIPTION, t.label.c_str())};
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    pw_stream_update_properties(t.node->stream, &dict);
}

std::optional<AppProperties> PipeWireServer::Impl::app_of(ObjectId process) {
    auto found = std::find_if(processes.begin(), processes.end(), [&](auto& p) { return p.second == process; });
    if (found == processes.end() || found->first == own_pid) return std::nullopt;
    const std::int32_t pid = found->first;
    AppProperties out;
    // Only fields still empty are filled, so the order of the calls is the order of precedence:
    // the streams first, the clients after them.
    auto take = [&](const AppProperties& from) {
        for (auto [mine, theirs] : {std::pair{&out.app_id, &from.app_id}, {&out.binary, &from.binary}, {&out.name, &from.name}})
            if (mine->empty()) *mine = *theirs;
    };
    for (auto& [id, n] : nodes) {
        if (n->pid != pid) continue;
        take(n->app);
        if (n->media_class == "Stream/Output/Audio") out.roles.push_back(n->role);
    }
    // A stream that names its application but not its program goes by that name (pw-play
    // is the pw-cat program): the client's program name comes last.
    if (out.binary.empty() && !out.name.empty()) out.binary = out.name;
    for (auto& [id, n] : nodes)
        if (n->pid == pid)
            if (auto c = clients.find(n->client); c != clients.end()) {
                // This must stay after the fallback above: once the stream's name has filled
                // binary, the client's program name no longer replaces it.
                take(c->second->app);
                // The sandbox only as the server or the system tells it, never as a client
                // says it of itself.
                if (out.portal_app_id.empty()) out.portal_app_id = c->second->app.portal_app_id;
            }
    // The system can be asked only about a real pid; without one, program stays as it was and the
    // sandbox is what the clients gave.
    if (pid > 0) {
        out.program = program_of(pid);
        if (out.portal_app_id.empty()) out.portal_app_id = sandbox_of(pid).substr(0, kMaxAppText);
    }
    return out;
}

std::int32_t PipeWireServer::Impl::holder_of(const Node& sink) {
    for (auto& [lid, l] : links) {
        // Only links that end at this sink matter. The first one from an exclusive or passthrough
        // stream with a known pid names the holder, and -1 means that nobody holds the sink.
        if (l.in_node != sink.pw_id) continue;
        auto from = nodes.find(l.out_node);
        if (from == nodes.end()) continue;
        const Node& n = *from->second;
        // Paused, it keeps the device: the session manager leaves its link in place.
        if ((n.exclusive || n.passthrough) && n.pid > 0) return n.pid;
    }
    return -1;
}

Status PipeWireServer::Impl::settable(ObjectId object, const Address& a, bool& s) {
    Value ignored;
    // The probe read checks that the object has the property at this scope and element. If not,
    // its error is returned and s is left unset, so callers must look at the status first.
    if (Status st = read(object, a, ignored, nullptr, true); st != status::ok) return st;
    switch (a.selector) {
    case Selector::volume_db:
    case Selector::volume_scalar:
    case Selector::mute:
    case Selector::virtual_main_volume: s = device_node(object) != nullptr; break;
    case Selector::tap_description: s = taps.count(object) > 0; break;
    case Selector::io_proc_stream_usage: s = true; break;
    case Selector::processing_latency:
    case Selector::wakes_output: s = aggregates.count(object) > 0; break;
    case Selector::default_output: s = object == system_object && default_meta != nullptr; break;
    // The graph's rate, which every device of the graph plays at.
    case Selector::nominal_rate: s = device_node(object) != nullptr && settings_meta != nullptr; break;
    default: s = false; break;
    }
    return status::ok;
}

}  // namespace korvel::audio
