// The daemon's benchmarks (device_actions.cpp, plan.cpp, selection.cpp, state_routes.cpp) and, after their table, a
// summary of their figures with the side-by-side ratios, also under
// --benchmark_report_aggregates_only.

#include <cstdio>
#include <optional>
#include <string>

#include "bench/support/figures.h"

// Passes the program's arguments to run, with a callback that prints the summary lines. The
// callback looks each figure up in the shared figures object by the benchmark's full registered
// name, including its argument, any fixed iteration count and any real_time suffix, so a changed
// registration has to be matched here. Figures travel as optionals through scaled and ratio to
// shown, which makes the text for printf. Times arrive in nanoseconds while the counters ending in
// _us are already microseconds, so the divisor depends on where a figure came from.
int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::run(argc, argv, figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        // An absent figure stays absent instead of becoming zero. The divisor picks the printed
        // unit: 2500000 ns over 1e6 gives 2.5 ms. It serves microsecond counters too, where 1e3
        // gives milliseconds.
        const auto scaled = [](std::optional<double> ns, double unit) {
            return ns ? std::optional(*ns / unit) : std::nullopt;
        };

        // CPU time, and no real_time suffix in the name, because plan.cpp registers this benchmark
        // without UseRealTime.
        const auto ten = figures.cpu_ns("BM_PlanAndHand/10");
        const auto hundred = figures.cpu_ns("BM_PlanAndHand/100");
        std::printf("plan and hand: 10 bands %s ms, 100 bands %s ms, %sx\n", shown(scaled(ten, 1e6)).c_str(),
                    shown(scaled(hundred, 1e6)).c_str(), shown(ratio(hundred, ten), "%.1f").c_str());

        // On the wall, with the file written: the goal is 1000 presets within 2x no presets, for
        // the median selection (the means beside it).
        for (const char* name :
             {"BM_SelectWithPresets", "BM_SelectWithPresetsAndDraft", "BM_SelectWithPresetsWrittenAnew",
              "BM_SelectWithPresetsMoved"}) {
            // The 0 counts added copies only: the store behind it still holds the built-ins and
            // the user's own "mine".
            const auto none = figures.real_ns(std::string(name) + "/0/real_time");
            const auto thousand = figures.real_ns(std::string(name) + "/1000/real_time");
            // These counters exist only if the benchmark ran at least one iteration, as
            // report_percentiles sets nothing for an empty list.
            const auto typical_none = figures.counter(std::string(name) + "/0/real_time", "p50_us");
            const auto typical_thousand = figures.counter(std::string(name) + "/1000/real_time", "p50_us");
            // The medians print as they are, but the means are nanoseconds and need the 1e3:
            // 850000 ns shows as 850 us.
            std::printf("%s (file written): no presets p50 %s us, 1000 presets p50 %s us, %sx (goal 2.0x); "
                        "means %s us and %s us, %sx\n",
                        name, shown(typical_none, "%.0f").c_str(), shown(typical_thousand, "%.0f").c_str(),
                        shown(ratio(typical_thousand, typical_none), "%.1f").c_str(), shown(scaled(none, 1e3), "%.0f").c_str(),
                        shown(scaled(thousand, 1e3), "%.0f").c_str(), shown(ratio(thousand, none), "%.1f").c_str());
        }

        // A device action's write at the rate the presets were resolved for.
        {
            // A fixed iteration count becomes part of the benchmark's name, before real_time, so
            // this 50 must equal the registered count.
            const auto none = figures.counter("BM_DeviceActionWithPresets/0/iterations:50/real_time", "p50_us");
            const auto thousand = figures.counter("BM_DeviceActionWithPresets/1000/iterations:50/real_time", "p50_us");
            std::printf("device action (file written): no presets p50 %s us, 1000 presets p50 %s us, %sx\n",
                        shown(none, "%.0f").c_str(), shown(thousand, "%.0f").c_str(),
                        shown(ratio(thousand, none), "%.1f").c_str());
        }
        // The same over HTTP on korveld, the settings' save and the selection's included.
        {
            // The count is text because it is spliced into the name: "1000" looks up
            // BM_DeviceActionOnKorveld/1000/iterations:200/real_time.
            auto p50 = [&](const char* count) {
                return figures.counter(std::string("BM_DeviceActionOnKorveld/") + count + "/iterations:200/real_time",
                                       "p50_us");
            };
            // Both ratios are taken against no presets, so the 10000 figure is not relative to the
            // 1000 one. Two decimals keep 1.46x distinct from the 1.5x goal; one decimal would
            // print both as 1.5.
            std::printf("device action over HTTP on korveld (file written): no presets p50 %s us, 1000 presets "
                        "p50 %s us (%sx), 10000 presets p50 %s us (%sx); goal 1.5x\n",
                        shown(p50("0"), "%.0f").c_str(), shown(p50("1000"), "%.0f").c_str(),
                        shown(ratio(p50("1000"), p50("0")), "%.2f").c_str(), shown(p50("10000"), "%.0f").c_str(),
                        shown(ratio(p50("10000"), p50("0")), "%.2f").c_str());
        }

        // A drag step's save: when the engine has the chain against when the write is done.
        for (const char* count : {"0", "1000"}) {
            // Both variants run the same drag step and differ only in whether the chain is planned
            // before or after the save.
            const std::string name = std::string("BM_DragStepWithPresets/") + count + "/real_time";
            const std::string after = std::string("BM_DragStepPlannedAfterSave/") + count + "/real_time";
            // heard_us is the sum over all steps divided by the iterations, so it is a mean and
            // not a median like the figures above. The write times are means as well, covering the
            // whole update call.
            std::printf("drag step with %s presets: chain handed after %s us (planned after the save %s us), "
                        "write done after %s us (%s us)\n",
                        count, shown(figures.counter(name, "heard_us"), "%.0f").c_str(),
                        shown(figures.counter(after, "heard_us"), "%.0f").c_str(),
                        shown(scaled(figures.real_ns(name), 1e3), "%.0f").c_str(),
                        shown(scaled(figures.real_ns(after), 1e3), "%.0f").c_str());
        }

        const auto encoder = figures.cpu_ns("BM_EncodeHundredPresets");
        const auto one_value = figures.cpu_ns("BM_EncodeHundredPresetsAsOneValue");
        const auto kept = figures.cpu_ns("BM_EncodeHundredPresetsKept");
        // The encoder is the divisor, so a figure above 1 means the single pretty-printed value
        // costs more CPU time.
        std::printf("file text with 100 presets: encoder %s us, one value written pretty %s us, %sx\n",
                    shown(scaled(encoder, 1e3)).c_str(), shown(scaled(one_value, 1e3)).c_str(),
                    shown(ratio(one_value, encoder), "%.1f").c_str());
        // Here the encoder is the dividend: 300 us anew against 60 us kept would show 5.0x.
        std::printf("file text with 100 presets kept from the last save %s us, against all written anew %sx\n",
                    shown(scaled(kept, 1e3)).c_str(), shown(ratio(encoder, kept), "%.1f").c_str());

        // Each row pairs a full benchmark name with its printed label. The comparisons at the end
        // pick rows 1 to 4 by position, so a new row belongs after those.
        const char* rows[][2] = {{"BM_FreshStart/iterations:20", "fresh start to listening"},
                                 {"BM_GetState/iterations:10000", "GET /state, one connection"},
                                 {"BM_GetStateSixteenConnections/iterations:1", "GET /state, 16 connections"},
                                 {"BM_GetStateNewConnections/iterations:1", "GET /state, a new connection each"},
                                 {"BM_GetStateSixteenClientsNewConnections/iterations:1",
                                  "GET /state, 16 clients, a new connection each"},
                                 {"BM_SelectPreset/iterations:10000", "select"},
                                 {"BM_SelectPresetWithEngine/iterations:10000", "select with the engine"},
                                 {"BM_WriteWithHundredPresets/iterations:1000", "write with 100 presets"}};
        for (const auto& [name, label] : rows)
            std::printf("%s: p50 %s us, p99 %s us\n", label, shown(figures.counter(name, "p50_us"), "%.0f").c_str(),
                        shown(figures.counter(name, "p99_us"), "%.0f").c_str());
        // A selection is one store write; the per-device plugin's memory of the output's
        // preset made a second one.
        std::printf("select with the engine: %s store writes per selection\n",
                    shown(figures.counter("BM_SelectPresetWithEngine/iterations:10000", "writes_per_request"), "%.2f").c_str());
        // Start and the presets' list with 1000 presets, against none.
        for (const char* counter : {"listening_us", "presets_us", "again_us", "other_us"}) {
            // The four counters come from the same two runs, so only the counter name changes from
            // pass to pass.
            const auto none = figures.counter("BM_StartWithPresets/0/iterations:10", counter);
            const auto thousand = figures.counter("BM_StartWithPresets/1000/iterations:10", counter);
            // A connection's GET /presets is held to a few milliseconds more, not a ratio.
            const auto more = none && thousand ? std::optional(*thousand - *none) : std::nullopt;
            // With 4000 us for none and 6500 us for 1000 presets this prints 4.0 ms, 6.5 ms, 1.6x
            // and 2.5 ms more.
            std::printf("start with presets, %s: none %s ms, 1000 presets %s ms, %sx, %s ms more\n", counter,
                        shown(scaled(none, 1e3), "%.1f").c_str(), shown(scaled(thousand, 1e3), "%.1f").c_str(),
                        shown(ratio(thousand, none), "%.1f").c_str(), shown(scaled(more, 1e3), "%.1f").c_str());
        }
        // The same goal on korveld, over HTTP: 1000 presets within 2x no presets.
        const auto none = figures.counter("BM_SelectOnKorveldWithPresets/0/iterations:1000", "p50_us");
        // The first 1000 is the number of presets, the second the iteration count.
        const auto thousand = figures.counter("BM_SelectOnKorveldWithPresets/1000/iterations:1000", "p50_us");
        std::printf("select on korveld (file written): no presets p50 %s us, 1000 presets p50 %s us, %sx (goal 2.0x)\n",
                    shown(none, "%.0f").c_str(), shown(thousand, "%.0f").c_str(),
                    shown(ratio(thousand, none), "%.1f").c_str());
        // Divides the first benchmark's percentiles by the second's, like with like: a p50 of 240
        // us against 80 us prints 3.0x.
        const auto against = [&](const char* label, const char* some, const char* other) {
            std::printf("%s: p50 %sx, p99 %sx\n", label,
                        shown(ratio(figures.counter(some, "p50_us"), figures.counter(other, "p50_us")), "%.1f").c_str(),
                        shown(ratio(figures.counter(some, "p99_us"), figures.counter(other, "p99_us")), "%.1f").c_str());
        };
        against("GET /state, 16 connections against one", rows[2][0], rows[1][0]);
        against("GET /state, a new connection against a kept one", rows[3][0], rows[1][0]);
        // Compared with the 16 kept connections of row 2 and not the single one of row 1, so that
        // the client count is the same on both sides.
        against("GET /state, 16 clients, a new connection against a kept one", rows[4][0], rows[2][0]);
    });
}
