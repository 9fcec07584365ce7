#pragma once
// `SweepTuneReply`: the outcome of one request of the Sweep Tune session: applied with a
// value, failed with an error, or discarded because the answer was no longer current.

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace korvel::app {

// A request the daemon did not answer in time.
struct SweepTuneNoAnswer : std::exception {
    const char* what() const noexcept override;
};

struct SweepTuneUnit {
    bool operator==(const SweepTuneUnit&) const = default;
};

template <class T = SweepTuneUnit>
struct SweepTuneReply {
    enum class Kind { applied, failed, discarded };
    Kind kind = Kind::discarded;
    std::optional<T> value;
    std::exception_ptr error;

    static SweepTuneReply applied(T v = T{}) { return {Kind::applied, std::move(v), nullptr}; }
    static SweepTuneReply failed(std::exception_ptr e) { return {Kind::failed, std::nullopt, std::move(e)}; }
    static SweepTuneReply discarded() { return {}; }
    bool isApplied() const { return kind == Kind::applied; }
    bool isFailed() const { return kind == Kind::failed; }
    bool isDiscarded() const { return kind == Kind::discarded; }
    // The failure's sentence, as shown to the user.
    std::string errorText() const;
};

// The sentence of an error, as shown.
std::string describeError(const std::exception_ptr& error);

template <class T>
std::string SweepTuneReply<T>::errorText() const {
    return describeError(error);
}

}  // namespace korvel::app
