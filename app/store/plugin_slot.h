#pragma once
// `PluginSlot`: one optional member of `Plugins` (the crossfeed, the widener, the limiter…)
// as the plugin settings writes see it: its settings as a JSON object of the keys that are
// set, and the ways to copy it, or some of its keys, from one `Plugins` to another. It names
// the slot's hold in the store and the plugin the settings are posted to. Also the body a
// post sends past the cloud sync's key ledger.

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/json/coding.h"
#include "app/store/store_rules.h"
#include "app/wire/plugins.h"

namespace korvel::app {

struct PluginSlot {
    std::string id;  // the plugin's id, which also keys the slot's hold
    // The slot's settings in `plugins` as a JSON object (snake_case keys, unset fields left
    // out); the empty object when unset or when it does not encode as an object.
    std::function<json::Value(const Plugins&)> body;
    // target's slot := source's.
    std::function<void(Plugins& target, const Plugins& source)> adopt;
    std::function<bool(const Plugins&, const Plugins&)> same;
    // Copies the keys (all of them when none) of source's slot into target's: a key that
    // source lacks is removed; a result that no longer decodes leaves target unchanged.
    std::function<void(Plugins& target, const Plugins& source, const std::optional<std::set<std::string>>& keys)>
        copy;
    // The body as the settings type writes it (the RER odud rates as null when unset);
    // throws when the body is not that type's.
    std::function<json::Value(const json::Value& body)> normal;
};

// A plugin settings post as far as the body it sends is concerned.
struct PluginPost {
    std::optional<SyncField> synced;
    json::Value body = json::Value::object();
    std::set<std::string> syncedKeys;
};

// The body to send: without the synced keys when the post is synced and the cloud sync
// adopted (or is adopting) a daemon snapshot, which then sets `keyed` to the post's field;
// else the whole body, `keyed` untouched.
json::Value bodyToSend(const PluginPost& post, bool syncAdopted, std::optional<SyncField>& keyed);

namespace plugin_slot_detail {
template <class S>
json::Value bodyOf(const std::optional<S>& value) {
    if (!value) return json::Value::object();
    try {
        json::Value out = json::write(*value);
        return out.is_object() ? out : json::Value::object();
    } catch (const std::exception&) {
        return json::Value::object();
    }
}
}  // namespace plugin_slot_detail

template <class S>
PluginSlot pluginSlot(std::optional<S> Plugins::*member, std::string id) {
    using plugin_slot_detail::bodyOf;
    PluginSlot slot;
    slot.id = std::move(id);
    slot.body = [member](const Plugins& p) { return bodyOf(p.*member); };
    slot.adopt = [member](Plugins& target, const Plugins& source) { target.*member = source.*member; };
    slot.same = [member](const Plugins& a, const Plugins& b) { return a.*member == b.*member; };
    slot.copy = [member](Plugins& target, const Plugins& source, const std::optional<std::set<std::string>>& keys) {
        if (!keys) {
            target.*member = source.*member;
            return;
        }
        json::Value t = bodyOf(target.*member);
        const json::Value s = bodyOf(source.*member);
        for (const std::string& key : *keys) {
            if (auto at = s.find(key); at != s.end())
                t[key] = *at;
            else
                t.erase(key);
        }
        if (t.empty()) {
            target.*member = source.*member;
            return;
        }
        try {
            target.*member = json::read<S>(t);
        } catch (const std::exception&) {
        }
    };
    slot.normal = [](const json::Value& body) { return json::write(json::read<S>(body)); };
    return slot;
}

}  // namespace korvel::app
