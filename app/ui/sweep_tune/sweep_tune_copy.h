#pragma once
// `SweepTuneCopy`: the Sweep Tune window's composed texts, each looked up by its English
// pattern and filled with numbers written in the current locale.

#include <optional>
#include <string>
#include <vector>

#include "app/ui/sweep_tune/sweep_tune_flow.h"

namespace korvel::app {

struct SweepTuneCopy {
    static std::string step(SweepTuneStep step);
    static std::string kind(SweepTuneKind kind);
    static std::string fixTitle(const SweepTuneBell& bell);
    static std::string fixes(std::int64_t count);
    static std::optional<std::string> progress(const std::optional<SweepTunePending>& pending);
    static std::vector<std::string> widestGain();
    // A level below the ceiling as dBFS: the kind's ceiling plus the level.
    static double dbfs(double level, std::optional<OutputKind> kind);
    static std::string switchTo(SweepTuneKind kind);
    static std::string autoEqTaste(const std::string& name);
    static std::string useAsCorrection(const std::string& output);
    static std::string ranges();
    static std::string mergeInto(const SweepTuneBell& into);
    static std::string savedTitle(const std::string& name);
    static std::string usedLine(const std::string& preset, const std::string& output);
    static std::string phoneRunning(const std::string& phone);
    static std::string phoneOn(const std::string& output);
    static std::string confirmFor(const std::string& phone);
    static std::string dbfsValue(double dbfs);
    static std::string notConnected(const std::string& phone);
};

}  // namespace korvel::app
