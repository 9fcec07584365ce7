#include "base/thread_name.h"

#include <pthread.h>

#include <array>
#include <utility>

namespace korvel {
namespace {

// Names over 15 bytes and what the system's thread list shows for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kShortNames{{
    {"korvel-supervisor", "korvel-supervsr"},
    {"korvel-audio-watch", "korvel-audiowch"},
}};
constexpr std::size_t kMaxOsName = 15;

}  // namespace

std::string os_thread_name(std::string_view name) {
    for (const auto& [full, shortened] : kShortNames)
        if (full == name) return std::string(shortened);
    return std::string(name.substr(0, kMaxOsName));
}

void name_this_thread(std::string_view name) { ::pthread_setname_np(::pthread_self(), os_thread_name(name).c_str()); }

}  // namespace korvel
