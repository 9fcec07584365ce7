#pragma once
// Threads that serve one request: event streams, downloads, player requests.

#include <functional>
#include <memory>
#include <string_view>

#include "zov/http/request.h"

namespace zov {

// The answer when the system can't start a thread for a request.
inline constexpr std::string_view kNoThread = "the daemon can't start a thread for this request now: try again later";

// Starts `work` on a critical thread named `name` to serve `request`, which the caller
// shares with `work`. When the system refuses another thread, `request` is answered
// 503 `kNoThread`, the refusal is logged, and false is returned: the daemon turns that
// one request away rather than end. Any thread.
bool spawn_serving(std::string_view name, const std::shared_ptr<request::Request>& request,
                   std::function<void()> work);

}  // namespace zov
