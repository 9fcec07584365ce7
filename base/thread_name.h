#pragma once
// The names korvel's threads show in the system's thread list. Linux keeps at most 15
// bytes of a name; the longer names of the daemon's threads have fixed short forms, so
// that every part that names one of them (the daemon, its audio engine) shows the same.

#include <string>
#include <string_view>

namespace korvel {

// The name the system's thread list shows for a thread named `name`.
std::string os_thread_name(std::string_view name);
// Names the calling thread so.
void name_this_thread(std::string_view name);

}  // namespace korvel
