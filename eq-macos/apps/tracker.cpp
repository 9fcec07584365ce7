/*
 * Keeps one row per process object of the audio server and folds the rows into apps. A scan reads
 * the server's process list, drops the rows of departed processes, identifies new ones and
 * refreshes what each identified process is doing. Grouping then merges those rows by app id, and
 * the app list is built from the groups, not from the table. A row asks for listeners when it
 * gains an identity and gives them up when it loses it or is dropped, so scanning and forgetting
 * must be given the same listener and client.
 */
#include "eq-macos/apps/tracker.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "eq-macos/engine/device.h"
#include "eq-macos/support/log.h"

namespace korvel::engine::apps {

namespace {

// listen and unlisten must cover the same addresses: one added to listen alone would leave its
// listener behind when the process goes.
const audio::Address kRunning{audio::Selector::process_is_running};
const audio::Address kDevices{audio::Selector::process_devices};

// A 32-bit flag of a process: none when the read fails or has another size.
std::optional<bool> flag(audio::Server& server, audio::ObjectId process, audio::Selector selector) {
    audio::Value v;
    if (server.get(process, audio::Address{selector}, v) != audio::status::ok) return std::nullopt;
    if (!std::holds_alternative<std::uint32_t>(v)) return std::nullopt;
    return std::get<std::uint32_t>(v) != 0;
}

// A failure is only logged. The process keeps its row, and later scans still read its flags
// directly.
void listen(audio::Server& server, audio::ObjectId process, const Tracker::Listening& l) {
    for (const audio::Address& a : {kRunning, kDevices})
        if (audio::Status st = server.add_listener(process, a, l.listener, l.client); st != audio::status::ok)
            log::line("korvel apps: " + Error{"watch audio property", st}.text());
}

void unlisten(audio::Server& server, audio::ObjectId process, const Tracker::Listening& l) {
    server.remove_listener(process, kRunning, l.listener, l.client);
    server.remove_listener(process, kDevices, l.listener, l.client);
}

}  // namespace

bool Tracker::scan(audio::Server& server, Listening listening) {
    auto read = object_list(server, audio::system_object, audio::Address{audio::Selector::process_object_list},
                            "list processes");
    if (auto* e = std::get_if<Error>(&read)) {
        log::line("korvel apps: " + e->text());
        return false;
    }
    const auto& ids = std::get<std::vector<audio::ObjectId>>(read);
    // Departed rows go first; the loop below adds the missing ones, so the table ends up holding
    // exactly the listed ids.
    update(server, ids, listening);
    // One time serves the whole scan, so processes found playing together get equal `seen` values
    // whatever their place in the list.
    const audio::Instant now = server.clock().now();
    for (const audio::ObjectId id : ids) {
        auto it = processes_.find(id);
        if (it == processes_.end()) {
            Process p;
            // Read before identify: if the properties change between the two calls, the stored
            // copy is out of date, the next scan sees a difference and identifies the process
            // again.
            p.told = server.app_properties(id);
            p.ident = identify(server, id);
            p.seen = now;
            if (p.ident) listen(server, id, listening);
            it = processes_.emplace(id, std::move(p)).first;
        } else if (Process& known = it->second; known.told) {
            if (std::optional<audio::AppProperties> told = server.app_properties(id); told != known.told) {
                const bool had = known.ident.has_value();
                known.told = std::move(told);
                known.ident = identify(server, id);
                // Listeners change only when an identity appears or disappears. One that merely
                // changes keeps those it has, which avoids adding them twice.
                if (known.ident && !had) listen(server, id, listening);
                if (!known.ident && had) unlisten(server, id, listening);
            }
        }
        Process& p = it->second;
        if (!p.ident) continue;
        const bool was_playing = p.playing;
        const std::optional<bool> output = flag(server, id, audio::Selector::process_running_output);
        // A failed read counts as not playing.
        p.playing = output.value_or(false);
        // Input counts only alongside output, so an app that records without playing is not a
        // call; for a silent process the input flag is not even read.
        p.call = p.playing && flag(server, id, audio::Selector::process_running_input).value_or(false);
        if (p.playing || p.playing != was_playing) p.seen = now;
    }
    return true;
}

void Tracker::update(audio::Server& server, const std::vector<audio::ObjectId>& ids, Listening listening) {
    const std::unordered_set<audio::ObjectId> listed(ids.begin(), ids.end());
    for (auto it = processes_.begin(); it != processes_.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second.ident) unlisten(server, it->first, listening);
        // erase returns the next iterator, so this path must not advance it again. The listeners
        // go first, while the row still tells whether it has an identity.
        it = processes_.erase(it);
    }
}

void Tracker::forget(audio::Server& server, Listening listening) {
    for (const auto& [id, p] : processes_)
        if (p.ident) unlisten(server, id, listening);
    processes_.clear();
}

// The processes in the order they came (object ids count up), so that every grouping
// names a group after the same process. An id a process only claims for itself is its
// own unless another program already holds it: then it has its own row, under the id
// it has without its claim.
Groups Tracker::groups() const {
    std::vector<std::pair<audio::ObjectId, const Process*>> order;
    for (const auto& [id, p] : processes_)
        if (p.ident) order.emplace_back(id, &p);
    // The table is unordered; without this sort the process that names a group could differ from
    // one call to the next.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Groups out;
    // Per group, the programs of its processes ("" for a process whose id is not claimed:
    // it holds the id whatever it runs).
    std::map<std::string, std::set<std::string>> holders;
    const auto add = [&](const std::string& key, const std::string& name, audio::ObjectId id, const Process& p,
                         const std::string& program) {
        // The first process added sets the group's name and `regular`; later ones only add their
        // object, their flags and a later `seen`.
        auto [it, made] = out.try_emplace(key);
        Group& g = it->second;
        if (made) {
            g.name = name;
            g.regular = p.ident->regular;
        }
        holders[key].insert(program);
        g.objects.push_back(id);
        g.playing = g.playing || p.playing;
        g.call = g.call || p.call;
        g.seen = g.seen ? std::max(*g.seen, p.seen) : p.seen;
    };
    // Unclaimed ids are entered before any claim is weighed, so a process that merely claims an id
    // cannot take it by having a lower object id.
    for (const auto& [id, p] : order)
        if (!p->ident->claimed) add(p->ident->id, p->ident->name, id, *p, "");
    for (const auto& [id, p] : order) {
        const Ident& ident = *p->ident;
        if (!ident.claimed) continue;
        auto held = holders.find(ident.id);
        // If programs P and Q both claim X, the lower object id, say P's, gets X and Q falls back
        // to its own id; another process of P still joins X. An unclaimed holder leaves "" in the
        // set, which no claimant matches. A claimant with no known program gets the id only if
        // nobody holds it.
        const bool others = held != holders.end() &&
                            (ident.program.empty() || held->second != std::set<std::string>{ident.program});
        if (others) add(ident.own_id, ident.own_name, id, *p, ident.program);
        else add(ident.id, ident.name, id, *p, ident.program);
    }
    // The two passes can append out of order: an unclaimed 31 goes in before a claimed 12.
    for (auto& [id, g] : out) std::sort(g.objects.begin(), g.objects.end());
    return out;
}

bool any_playing(const Groups& groups) {
    return std::any_of(groups.begin(), groups.end(), [](const auto& entry) { return entry.second.playing; });
}

std::vector<App> list(const Groups& groups, const std::vector<std::string>& not_applied) {
    std::vector<App> out;
    for (const auto& [id, g] : groups) {
        const bool refused = std::find(not_applied.begin(), not_applied.end(), id) != not_applied.end();
        out.push_back(App{id, g.name, g.playing, g.call, g.regular, !(g.playing && refused)});
    }
    // Stability matters: the groups arrive in id order, and equal names keep it.
    std::stable_sort(out.begin(), out.end(), [](const App& a, const App& b) {
        if (a.playing != b.playing) return a.playing;
        return a.name < b.name;
    });
    return out;
}

// The ids a"b and c give ["a\"b", "c"]. The backslash is escaped too, or an id ending in one would
// seem to escape its closing quote.
std::string quoted_ids(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (const char c : ids[i]) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else {
                out += printable(std::string_view(&c, 1));
            }
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace korvel::engine::apps
