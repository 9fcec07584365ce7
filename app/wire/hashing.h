#pragma once
// Hashes that agree with the wire records' equality: 0 and -0 are equal, so they hash
// alike; an optional hashes its presence before its value.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvel::app::wire {

class Hasher {
public:
    Hasher& add(std::size_t h) {
        seed_ ^= h + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2);
        return *this;
    }
    Hasher& add(double d) { return add(std::hash<double>{}(d == 0 ? 0.0 : d)); }
    Hasher& add(bool b) { return add(std::size_t(b ? 1 : 2)); }
    Hasher& add(std::int64_t n) { return add(std::hash<std::int64_t>{}(n)); }
    Hasher& add(const std::string& s) { return add(std::hash<std::string>{}(s)); }
    template <class T>
    Hasher& add(const std::optional<T>& o) {
        add(o.has_value());
        if (o) add(*o);
        return *this;
    }
    template <class T>
    Hasher& add(const std::vector<T>& items) {
        add(items.size());
        for (const auto& item : items) add(item);
        return *this;
    }
    template <class T>
        requires requires(const T& t) { std::hash<T>{}(t); }
    Hasher& add(const T& value) {
        return add(std::hash<T>{}(value));
    }
    std::size_t value() const { return seed_; }

private:
    std::size_t seed_ = 0;
};

}  // namespace korvel::app::wire
