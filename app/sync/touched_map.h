#pragma once
// A map by name that remembers which names were written since it was last told to forget:
// what a ledger write must carry, found without comparing the whole map with the one
// written before. Every way in that can change a value marks its name (a name looked up
// to change counts as changed even when the value stays the same); a change of the whole
// map (cleared, replaced, walked to change) marks it all. Reading never marks. Equality is
// the values' only.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace korvel::app {

template <class V>
class TouchedMap {
public:
    using Map = std::map<std::string, V>;
    using const_iterator = typename Map::const_iterator;
    using iterator = typename Map::iterator;
    using value_type = typename Map::value_type;

    TouchedMap() = default;
    TouchedMap(Map values) : values_(std::move(values)), all_(true) {}
    TouchedMap& operator=(Map values) {
        values_ = std::move(values);
        all_ = true;
        return *this;
    }

    const_iterator begin() const { return values_.begin(); }
    const_iterator end() const { return values_.end(); }
    const_iterator find(const std::string& name) const { return values_.find(name); }
    bool contains(const std::string& name) const { return values_.contains(name); }
    const V& at(const std::string& name) const { return values_.at(name); }
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    const Map& values() const { return values_; }

    V& operator[](const std::string& name) {
        touch(name);
        return values_[name];
    }
    V& at(const std::string& name) {
        V& value = values_.at(name);
        touch(name);
        return value;
    }
    // Found to be changed: the name is marked when it is there.
    iterator find(const std::string& name) {
        auto at = values_.find(name);
        if (at != values_.end()) touch(name);
        return at;
    }
    template <class... A>
    std::pair<iterator, bool> emplace(const std::string& name, A&&... args) {
        touch(name);
        return values_.emplace(name, std::forward<A>(args)...);
    }
    std::size_t erase(const std::string& name) {
        touch(name);
        return values_.erase(name);
    }
    void clear() {
        values_.clear();
        all_ = true;
    }
    // Takes each name's value, or drops the name where it has none (`changes` is a range of
    // name and optional value, its values moved from); each name is marked.
    template <class Changes>
    void apply(Changes&& changes) {
        for (auto& [name, value] : changes) {
            if (value)
                (*this)[name] = std::move(*value);
            else
                erase(name);
        }
    }
    // Each name marked since `forget` with its value, or none where it was dropped.
    std::map<std::string, std::optional<V>> marked() const {
        std::map<std::string, std::optional<V>> out;
        for (const auto& name : touched_) {
            const auto at = values_.find(name);
            out[name] = at != values_.end() ? std::optional<V>(at->second) : std::nullopt;
        }
        return out;
    }
    // Every value replaced by `values`, each name whose value differs (or that only one of
    // the two holds) marked.
    void replace(Map values) {
        if (!all_) {
            // A walk of both maps in their order.
            auto now = values.begin();
            auto before = values_.begin();
            while (now != values.end() || before != values_.end()) {
                if (before == values_.end() || (now != values.end() && now->first < before->first)) {
                    touched_.insert((now++)->first);
                } else if (now == values.end() || before->first < now->first) {
                    touched_.insert((before++)->first);
                } else {
                    if (now->second != before->second) touched_.insert(now->first);
                    ++now;
                    ++before;
                }
            }
        }
        values_ = std::move(values);
    }
    // Every value, to change in place.
    Map& changeAll() {
        all_ = true;
        return values_;
    }

    // The names written since `forget`, or all of them.
    bool allTouched() const { return all_; }
    const std::set<std::string>& touched() const { return touched_; }
    void forget() {
        touched_.clear();
        all_ = false;
    }

    bool operator==(const TouchedMap& other) const { return values_ == other.values_; }

private:
    Map values_;
    std::set<std::string> touched_;
    bool all_ = false;

    void touch(const std::string& name) {
        if (!all_) touched_.insert(name);
    }
};

}  // namespace korvel::app
