// A plugin library for the host's tests, built in several variants from this one source:
//   TEST_PLUGIN_ID    the table's id (default "good")
//   TEST_PLUGIN_ABI   the table's abi word; 1 and 2 leave poison after the shorter table
//   TEST_DECLARED_DB  declare this maximum gain in dB (default: linear, nothing declared)
//   TEST_NO_EXPORT    export no table at all
//   TEST_NULL_ENTRY   the table entry left null
//
// Requests: {"type":"configure","settings":{...}} with the members
//   gain_db        the stage's gain (default 0)
//   fail_after     ticks before the one that throws (absent: never)
//   stage_throws   text thrown while building a stage (absent: none)
//   no_stage       true: build no stage
//   nonlinear      true: the stage squares each sample, keeping its sign
//   echo_s         add a half-level echo this many seconds later (channel 0)
// {"type":"boom"} throws; {"type":"act"} and {"type":"noact"} answer with actions;
// {"type":"bad_json"} answers with text that is not JSON; {"type":"last_bands"}
// answers the last bands request; anything else is echoed as {"echo":request}.
// The stage multiplies by the gain, with latency 3 and history 7 frames; a bands stage
// multiplies by 2 ("matched") or 0.5 ("apply") and reports history 11.

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tests/korvel-host/plugins/test_plugin_core.h"

#ifndef TEST_PLUGIN_ID
#define TEST_PLUGIN_ID "good"
#endif
#ifndef TEST_PLUGIN_ABI
#define TEST_PLUGIN_ABI 3
#endif

namespace {

struct TestPlugin : test_plugin::Plugin {
    static constexpr const char* id = TEST_PLUGIN_ID;
#ifdef TEST_DECLARED_DB
    TestPlugin() : Plugin(std::int64_t{TEST_DECLARED_DB}) {}
#else
    TestPlugin() : Plugin(std::nullopt) {}
#endif
};

[[noreturn]] void poisoned(const char* what) {
    std::fprintf(stderr, "the host read %s past the end of an ABI %d table\n", what, TEST_PLUGIN_ABI);
    std::abort();
}

korvel_stage* poison_bands(korvel_instance*, const std::uint8_t*, std::uint64_t, std::uint32_t, double) noexcept {
    poisoned("bands_new");
}

std::uint64_t poison_history(korvel_stage*) noexcept { poisoned("stage_history"); }

constexpr korvel_api make_table() {
    korvel_api table = korvel_plugin::table<TestPlugin>();
    table.abi = TEST_PLUGIN_ABI;
    // What lies after a shorter table: calling it ends the test run loudly.
    if (TEST_PLUGIN_ABI == 1) table.bands_new = &poison_bands;
    if (TEST_PLUGIN_ABI <= 2) table.stage_history = &poison_history;
#ifdef TEST_NULL_ENTRY
    table.TEST_NULL_ENTRY = nullptr;
#endif
    return table;
}

}  // namespace

#ifndef TEST_NO_EXPORT
namespace korvel_plugin_export {
extern "C" __attribute__((visibility("default"))) const korvel_api korvel_plugin = make_table();
}
#endif

extern "C" __attribute__((visibility("default"))) int korvel_test_instances_alive() { return test_plugin::instances_alive; }
extern "C" __attribute__((visibility("default"))) int korvel_test_stages_alive() { return test_plugin::stages_alive; }
