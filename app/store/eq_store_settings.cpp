// What the store reads from the user's defaults when it is built, the switches it keeps
// there, and the judge of whether a reply's target is still current.
#include "app/store/eq_store.h"

namespace korvel::app {

void EQStore::readDefaults() {
    windows.readDefaults();
    const auto offered = defaults->texts("correctionsOffered").value_or(std::vector<std::string>{});
    // A missing entry gives an empty set, and duplicates in the stored list collapse.
    correctionsOffered.set(std::set<std::string>(offered.begin(), offered.end()));
}

// Compares what a request was made for with what holds now. `std::get` throws if the payload's
// type doesn't belong to the kind, so whoever builds a target must pair the two correctly.
bool EQStore::targetCurrent(const ReplyGate::Target& target) const {
    using Kind = ReplyGate::Target::Kind;
    switch (target.kind) {
        case Kind::output: {
            const auto& o = output.peek();
            return o && o->uid == std::get<std::string>(target.payload);
        }
        case Kind::picker:
            return pickerOpens == std::get<std::int64_t>(target.payload);
        case Kind::pick:
            return headphonePick.peek().loads(std::get<const void*>(target.payload));
        case Kind::account: {
            const auto& a = account.peek();
            // Sessions are optional values: two absent ones match, but having no account at all is
            // never current.
            return a && a->session() == std::get<std::optional<std::string>>(target.payload);
        }
        case Kind::signIn: {
            const auto& a = account.peek();
            return a && a->signIns() == std::get<std::int64_t>(target.payload);
        }
        case Kind::iCloud:
            return keySync && keySync->accountAvailable &&
                   keySync->generation == std::get<std::int64_t>(target.payload);
    }
    return false;
}

void EQStore::installJudge() {
    // Captures `this` without a lifetime check, so neither holder may call the judge after the
    // store is gone.
    auto judge = [this](const ReplyGate::Target& target) { return targetCurrent(target); };
    gate.current = judge;
    messages.current = judge;
}

}  // namespace korvel::app
