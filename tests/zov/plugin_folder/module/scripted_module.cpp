// A plugin library for the daemon's tests, built once per id (SCRIPTED_ID). Its
// settings script it:
//   "refuse"       text: a "configure" with these settings is refused with that text
//   "replies"      object: message type to the reply sent for that type
//   "fault"        text: the fault its status reports
//   "tick_panics"  true: its stage's tick throws, so its status reports a panic
//   "panic_file"   a path: its stage's tick throws once that file exists, so a stage
//                  that plays can be made to panic while it plays
//   "gain_db"      its stage's gain (default 0)
//   "log"          a file to which every message it hears is appended, one a line
//   "hang"         true: a "configure" with these settings never returns
// Any message without a scripted reply is answered {}. Built with
// SCRIPTED_HANG_LOADING its library never finishes loading, with SCRIPTED_HANG_CREATING
// its create entry never returns, and with SCRIPTED_CRASH_LOADING it crashes as it loads.

#include <unistd.h>

#include <csignal>

#include "tests/zov/plugin_folder/module/scripted_core.h"

#ifndef SCRIPTED_ID
#define SCRIPTED_ID "scripted"
#endif

namespace {

#if defined(SCRIPTED_HANG_LOADING) || defined(SCRIPTED_CRASH_LOADING)
__attribute__((constructor)) void loading() {
#ifdef SCRIPTED_HANG_LOADING
    for (;;) ::pause();
#else
    ::raise(SIGSEGV);
#endif
}
#endif

struct Scripted : scripted::Plugin {
#ifdef SCRIPTED_HANG_CREATING
    Scripted() {
        for (;;) ::pause();
    }
#endif

    static constexpr const char* id = SCRIPTED_ID;
};

}  // namespace

KORVEL_PLUGIN_EXPORT(Scripted)
