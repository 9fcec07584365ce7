// What the sync costs per look and per change as the store grows: 3, 1,000 and 10,000
// presets, each a record file in a real shared folder (the record folder users have) and
// an entry of the preset ledger, as the first sync leaves them. Measured, CPU time per
// iteration:
// - BM_QuietLook: a look at the folder that finds nothing new, as every poll makes it (the
//   zone's change watch asked; the zone read only when it told something);
// - BM_SweepLook: the same look reading every file's stamp (once a minute, and at every
//   poll of a folder on a network file system), with the files unchanged;
// - BM_LookAfterOneEdit: one preset's record saved as another computer saves it, then
//   the look that fetches it;
// - BM_FetchAfterOneEditWhole: the same as the sync engine fetched it before (what it saw
//   handed to the fetch, the whole zone listed, and the answer's map of every record
//   compared with what it saw and put in its place);
// - BM_FetchAfterOneEdit: the same as the engine fetches it now: the zone's change watch
//   names the files to read, and what was seen is changed for those records alone;
// - BM_LedgerAfterOneEdit: one entry of the ledger changed and the change written through
//   its journal, as each sent or fetched change has it written;
// - BM_LedgerAfterOneSend: one record's tag changed in its entry and in the engine's
//   records (every record's tag is kept there), as a sent record has the ledger written;
// - BM_SaveAfterOneSend: the same through the coordinator, from the engine's state taken
//   to the change written.
// The summary after the table gives each against the three-preset store.
//
// Run by hand: ./build/bench/app/sync_bench.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/runtime/virtual_executor.h"
#include "app/sync/touched_map.h"
#include "app/sync/ledger_coordinator.h"
#include "app/sync/ledger_journal.h"
#include "app/sync/preset_ledger.h"
#include "base/json.h"
#include "bench/support/figures.h"
#include "platform/records/record_file.h"
#include "platform/records/record_folder.h"
#include "tests/zov/korveld/many_presets.h"

namespace {

namespace records = korvel::platform::records;
namespace fs = std::filesystem;
constexpr const char* kZone = "korvel-bench";

// A folder of its own, gone with it.
struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "korvel.bench.sync-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
};

std::string presetText(int n, double gain) {
    return korvel::json::write(korvel::testing::many_preset(n, gain, false));
}

// The shared folder with `count` preset records, and what a look saw of it.
struct Shared {
    Folder folder;
    records::RecordFolder records{folder.path};
    records::RecordFolder::Seen seen;
    std::uint64_t look = 0;  // the last look of the whole zone
    explicit Shared(int count) {
        records.save_zone(kZone);
        // The files as the folder saves them, written without the folder's flushes (which
        // would take minutes for 10,000 on a busy disk).
        for (int n = 0; n < count; ++n) {
            const records::CloudRecord record{"preset-" + korvel::testing::many_id(n), "Preset", presetText(n, 1.0), 800000000.0,
                                              "tag-" + std::to_string(n)};
            std::ofstream(folder.path / kZone / *records::record_file_name(record.name)) << records::record_file_text(record);
        }
        seen = std::get<records::RecordFolder::Changes>(records.fetch(kZone, {})).seen;
        // Files written within a moment are read again at each look, as a second write in
        // the same timestamp tick could leave their stamps: the looks are measured once
        // they settled.
        for (int n = 0; n < 100 && !records.unchanged(kZone); ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            records.fetch(kZone, seen);
        }
        look = std::get<records::RecordFolder::Changes>(records.fetch(kZone, seen)).look;
    }
};

void BM_QuietLook(benchmark::State& state) {
    Shared shared(static_cast<int>(state.range(0)));
    if (!shared.records.unchanged(kZone)) state.SkipWithError("the zone's watch isn't live");
    for (auto _ : state) {
        if (shared.records.unchanged(kZone)) continue;
        auto found = shared.records.fetch(kZone, shared.seen);
        benchmark::DoNotOptimize(found);
    }
}

void BM_SweepLook(benchmark::State& state) {
    Shared shared(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto found = shared.records.fetch(kZone, shared.seen);
        benchmark::DoNotOptimize(found);
    }
}

void BM_LookAfterOneEdit(benchmark::State& state) {
    Shared shared(static_cast<int>(state.range(0)));
    const std::string name = "preset-" + korvel::testing::many_id(0);
    double gain = 1.0;
    for (auto _ : state) {
        gain += 0.5;
        const auto kept = shared.seen.at(name);
        shared.records.save(kZone, records::CloudRecord{name, "Preset", presetText(0, gain), 800000000.0 + gain, kept.first});
        auto found = shared.records.fetch(kZone, shared.seen);
        auto& changes = std::get<records::RecordFolder::Changes>(found);
        if (changes.records.size() != 1) state.SkipWithError("the edit wasn't fetched");
        shared.seen = std::move(changes.seen);
    }
}

using SeenMap = korvel::app::TouchedMap<records::RecordFolder::Seen::mapped_type>;

// Another computer's edit of the first preset's record, based on what was seen of it.
void editFirst(benchmark::State& state, Shared& shared, const SeenMap& seen, double gain) {
    const std::string name = "preset-" + korvel::testing::many_id(0);
    const auto saved = shared.records.save(kZone, records::CloudRecord{name, "Preset", presetText(0, gain), 800000000.0 + gain, seen.at(name).first});
    if (!std::holds_alternative<records::CloudRecord>(saved)) state.SkipWithError("the edit wasn't saved");
}

void BM_FetchAfterOneEditWhole(benchmark::State& state) {
    Shared shared(static_cast<int>(state.range(0)));
    SeenMap seen(shared.seen);
    double gain = 1.0;
    for (auto _ : state) {
        editFirst(state, shared, seen, gain += 0.5);
        auto found = shared.records.fetch(kZone, seen.values());
        auto& changes = std::get<records::RecordFolder::Changes>(found);
        if (changes.records.size() != 1) state.SkipWithError("the edit wasn't fetched");
        const bool any = !changes.records.empty() || !changes.deletions.empty() || changes.seen != seen.values();
        benchmark::DoNotOptimize(any);
        seen.replace(std::move(changes.seen));
        seen.forget();
    }
}

void BM_FetchAfterOneEdit(benchmark::State& state) {
    Shared shared(static_cast<int>(state.range(0)));
    SeenMap seen(shared.seen);
    std::uint64_t look = shared.look;
    double gain = 1.0;
    for (auto _ : state) {
        editFirst(state, shared, seen, gain += 0.5);
        auto delta = shared.records.fetch_changes(kZone, look);
        if (!delta) {
            state.SkipWithError("the zone's watch told nothing");
            break;
        }
        std::size_t taken = 0;
        for (const auto& record : delta->records) {
            const auto at = std::as_const(seen).find(record.name);
            if (at != seen.end() && at->second.first == *record.tag) continue;
            seen[record.name] = {*record.tag, record.type};
            ++taken;
        }
        for (const auto& name : delta->gone) seen.erase(name);
        if (taken != 1) state.SkipWithError("the edit wasn't fetched");
        look = delta->look;
        seen.forget();
    }
}

korvel::app::SyncLedger ledgerOf(int count) {
    korvel::app::SyncLedger ledger;
    ledger.fetchedOnce = true;
    for (int n = 0; n < count; ++n) {
        korvel::app::SyncLedger::Entry entry;
        entry.json = presetText(n, 1.0);
        entry.key = entry.json;
        entry.modified = 800000000.0;
        entry.system = "tag-" + std::to_string(n);
        ledger.presets.emplace(korvel::testing::many_id(n), std::move(entry));
        // The engine's tag of each record, as it keeps them beside its own text.
        ledger.records["preset-" + korvel::testing::many_id(n)] = "Preset tag-" + std::to_string(n);
    }
    ledger.engine = "{\"pending\":[],\"folder\":\"0123456789abcdef0123456789abcdef\"}";
    return ledger;
}

void BM_LedgerAfterOneEdit(benchmark::State& state) {
    Folder folder;
    auto ledger = ledgerOf(static_cast<int>(state.range(0)));
    korvel::app::LedgerJournal writer(folder.path / "ledger.sync.json");
    writer.write(korvel::app::LedgerChange::wholeOf(ledger));  // the first write after a start is whole
    const std::string id = korvel::testing::many_id(0);
    double gain = 1.0;
    for (auto _ : state) {
        gain += 0.5;
        auto& first = ledger.presets[id];
        first.json = presetText(0, gain);
        first.modified += 1.0;
        if (auto failed = writer.write(korvel::app::LedgerChange::of(ledger))) state.SkipWithError(failed->c_str());
    }
}

void BM_LedgerAfterOneSend(benchmark::State& state) {
    Folder folder;
    auto ledger = ledgerOf(static_cast<int>(state.range(0)));
    korvel::app::LedgerJournal writer(folder.path / "ledger.sync.json");
    writer.write(korvel::app::LedgerChange::wholeOf(ledger));
    const std::string id = korvel::testing::many_id(0);
    std::int64_t sends = 0;
    for (auto _ : state) {
        // The sent record's new tag, in its entry and in the engine's records.
        const std::string tag = ++sends % 2 == 1 ? "tag-odd" : "tag-even";
        ledger.presets[id].system = tag;
        ledger.records["preset-" + id] = "Preset " + tag;
        if (auto failed = writer.write(korvel::app::LedgerChange::of(ledger))) state.SkipWithError(failed->c_str());
    }
}

// The same through the coordinator, as a sent record reaches it: the engine's state with
// that record's new tag taken, then saved (the key file, the state committed, the
// change handed to the ledger's writer, written here on the spot).
void BM_SaveAfterOneSend(benchmark::State& state) {
    Folder folder;
    korvel::app::VirtualExecutor main;
    korvel::app::LedgerJournal writer(folder.path / "ledger.sync.json");
    korvel::app::LedgerCoordinator::Setup setup;
    setup.main = &main;
    setup.now = [] { return 800000000.0; };
    setup.files.keys = [](korvel::app::KeyFile, std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
    setup.files.legacy = [&writer, &state](korvel::app::LedgerChange change, std::function<void(std::optional<std::string>)>) {
        if (auto failed = writer.write(std::move(change))) state.SkipWithError(failed->c_str());
    };
    korvel::app::KeyFile keys = korvel::app::KeyFile::fresh();
    keys.phase = korvel::app::KeyFile::Phase::done;
    auto core = korvel::app::LedgerCoordinator::make(ledgerOf(static_cast<int>(state.range(0))), keys, std::move(setup));
    core->save();  // the first write after a start is whole
    const std::string name = "preset-" + korvel::testing::many_id(0);
    const std::string text = *core->ledger().engine;
    std::int64_t sends = 0;
    for (auto _ : state) {
        korvel::app::EngineState sent;
        sent.text = text;
        sent.records[name] = "Preset tag-" + std::to_string(++sends);
        core->take(std::move(sent));
        core->save();
    }
    core->retire();
}

BENCHMARK(BM_QuietLook)->Arg(3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SweepLook)->Arg(3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookAfterOneEdit)->Arg(3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FetchAfterOneEditWhole)->Arg(3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FetchAfterOneEdit)->Arg(3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LedgerAfterOneEdit)->Arg(3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LedgerAfterOneSend)->Arg(3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveAfterOneSend)->Arg(3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::run(argc, argv, figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        std::printf("the sync per look and per change (CPU time, ratios against 3 presets):\n");
        for (const char* bench : {"BM_QuietLook", "BM_SweepLook", "BM_LookAfterOneEdit", "BM_FetchAfterOneEditWhole", "BM_FetchAfterOneEdit",
                                  "BM_LedgerAfterOneEdit", "BM_LedgerAfterOneSend", "BM_SaveAfterOneSend"}) {
            const auto base = figures.cpu_ns(std::string(bench) + "/3");
            std::printf("  %-26s", bench);
            for (const char* count : {"3", "1000", "10000"}) {
                const auto at = figures.cpu_ns(std::string(bench) + "/" + count);
                std::printf("  %5s: %s us (%sx)", count, shown(at ? std::optional<double>(*at / 1000.0) : std::nullopt, "%.1f").c_str(),
                            shown(ratio(at, base), "%.2f").c_str());
            }
            std::printf("\n");
        }
        std::printf("a fetch after one edit, now against before (the whole zone):\n ");
        for (const char* count : {"3", "1000", "10000"})
            std::printf("  %5s: %sx", count,
                        shown(ratio(figures.cpu_ns(std::string("BM_FetchAfterOneEdit/") + count),
                                    figures.cpu_ns(std::string("BM_FetchAfterOneEditWhole/") + count)),
                              "%.3f")
                            .c_str());
        std::printf("\n");
    });
}
