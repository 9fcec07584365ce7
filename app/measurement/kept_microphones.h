#pragma once
// The microphones to offer, listed on a thread of their own. Asking the audio server for
// its sources opens a connection and waits for the server (up to a second when it does
// not answer); the phone's measurement reports what it offers several times a second, on
// the main thread. `now` answers the last listing at once and, once that listing is older
// than `kRelistAfter`, asks for a new one there; one listing runs at a time. Until the
// first listing answers, nothing is offered.
//
// Any thread. The listing thread holds only the shared state, so a `KeptMicrophones` may
// go while a listing runs: its answer is then dropped.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/store/sources/measure_room_source.h"

namespace korvel::app {

class KeptMicrophones {
public:
    static constexpr std::chrono::milliseconds kRelistAfter{1000};
    using Lister = std::function<std::vector<Microphone>()>;

    // Starts the first listing.
    explicit KeptMicrophones(Lister list);

    std::vector<Microphone> now();

private:
    struct State;
    void relist();

    std::shared_ptr<State> state_;
};

}  // namespace korvel::app
