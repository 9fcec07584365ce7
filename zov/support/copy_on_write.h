#pragma once
// A value shared between copies until one of them changes it.
//
// Copying a `CopyOnWrite<T>` copies a pointer; reading goes through `*`, `->` or the
// const forwarding members; `edit()` gives a copy of its own to the holder that changes
// it when another holder still shares it. The store keeps its large members this way,
// so that a write copies only the members it changes and a plan's snapshot copies none.
//
// Holders may live on different threads: each holder is used by one thread at a time
// (as any value is), the shared value is never changed while shared, and `edit()` sees
// every read a holder gone before it did.

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace zov {

template <class T>
class CopyOnWrite {
public:
    CopyOnWrite() : value_(std::make_shared<T>()) {}
    CopyOnWrite(T value) : value_(std::make_shared<T>(std::move(value))) {}  // NOLINT: a value takes its place

    CopyOnWrite& operator=(T value) {
        value_ = std::make_shared<T>(std::move(value));
        return *this;
    }

    // A holder moved from may only be given a value or destroyed.
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }
    const T& get() const { return std::as_const(*value_); }
    operator const T&() const { return get(); }  // NOLINT: reads as the value

    // The value to change: this holder's own, copied first when another holds it too.
    T& edit() {
        if (value_.use_count() > 1) {
            value_ = std::make_shared<T>(*value_);
            CLONES.fetch_add(1, std::memory_order_relaxed);
        } else {
            // The holder that let go last read before its release; its reads come first.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *value_;
    }

    // True when both hold the very same value.
    bool shares_with(const CopyOnWrite& other) const { return value_ == other.value_; }
    // How many times `edit()` copied a shared value of this type, since the start.
    static std::uint64_t clones() { return CLONES.load(std::memory_order_relaxed); }

    // Read-only forwarding, for the members' usual questions (never a way to change
    // the shared value: everything goes through the const value).
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }
    auto size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    template <class K>
    auto find(const K& key) const {
        return get().find(key);
    }
    template <class K>
    auto count(const K& key) const {
        return get().count(key);
    }
    template <class K>
    decltype(auto) at(const K& key) const {
        return get().at(key);
    }
    template <class K>
    decltype(auto) operator[](const K& key) const {
        return get()[key];
    }
    decltype(auto) front() const { return get().front(); }
    decltype(auto) back() const { return get().back(); }

    friend bool operator==(const CopyOnWrite& a, const CopyOnWrite& b) {
        return a.value_ == b.value_ || *a.value_ == *b.value_;
    }
    friend bool operator==(const CopyOnWrite& a, const T& b) { return *a.value_ == b; }

private:
    std::shared_ptr<T> value_;
    static inline std::atomic<std::uint64_t> CLONES{0};
};

}  // namespace zov

// A JSON value made from a shared value is made from the value itself (and never from
// the holder read as a range, which would turn every value into an array).
template <class T>
struct nlohmann::adl_serializer<zov::CopyOnWrite<T>, void> {
    template <class Json>
    static void to_json(Json& json, const zov::CopyOnWrite<T>& value) {
        json = value.get();
    }
};
