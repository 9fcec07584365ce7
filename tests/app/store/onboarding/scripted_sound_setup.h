/*
 * Stands in for the real SoundSetup by forwarding each override to the std::function of the same
 * name in `script`. The function is looked up at call time, so a test can replace one midway and
 * the next call uses it. By-value arguments are moved on to the script. A member assigned an empty
 * std::function throws std::bad_function_call when called, so replace a default rather than clear
 * it.
 */
#pragma once
// The store's side of the first-run flow as a test scripts it: each answer and command a
// function of the test's own, by default an empty answer or nothing done.
#include <functional>

#include "app/store/sources/onboarding_source.h"

namespace korvel::app::testing {

struct ScriptedSoundSetup final : SoundSetup {
    struct Script {
        std::function<std::optional<OutputProfile>()> output = [] { return std::optional<OutputProfile>(); };
        std::function<void(OutputKind)> setKind = [](OutputKind) {};
        // The captures of a coroutine lambda stay in the closure stored here, not in the
        // coroutine's frame. A test whose replacement captures anything must not reassign `search`
        // or `install` while a task from it is unfinished.
        std::function<Task<std::vector<Headphone>>(std::string)> search = [](std::string) -> Task<std::vector<Headphone>> {
            co_return std::vector<Headphone>{};
        };
        // Unscripted, an install reports false, so a test of the success path has to set this.
        std::function<Task<bool>(Headphone)> install = [](Headphone) -> Task<bool> { co_return false; };
        std::function<void(std::string)> select = [](std::string) {};
        std::function<std::vector<Preset>()> presets = [] { return std::vector<Preset>(); };
        std::function<std::optional<Preset>()> selected = [] { return std::optional<Preset>(); };
        std::function<std::int64_t()> chosen = [] { return std::int64_t(0); };
        std::function<std::optional<ShownTip>()> startingPoint = [] { return std::optional<ShownTip>(); };
        std::function<void(const ShownTip&, bool)> drawn = [](const ShownTip&, bool) {};
        std::function<CaptureCheck::LevelStream()> levels = [] { return CaptureCheck::LevelStream{}; };
        std::function<bool()> tapFailed = [] { return false; };
    } script;

    // Held for as long as the test keeps it.
    HeldView<SoundSetup> held() { return {*this, nullptr}; }

    std::optional<OutputProfile> output() override { return script.output(); }
    void setKind(OutputKind kind) override { script.setKind(kind); }
    Task<std::vector<Headphone>> search(std::string query) override { return script.search(std::move(query)); }
    Task<bool> install(Headphone headphone) override { return script.install(std::move(headphone)); }
    void select(std::string id) override { script.select(std::move(id)); }
    std::vector<Preset> presets() override { return script.presets(); }
    std::optional<Preset> selected() override { return script.selected(); }
    std::int64_t chosen() override { return script.chosen(); }
    std::optional<ShownTip> startingPoint() override { return script.startingPoint(); }
    // The tip is passed by reference: a script that records it for later should copy it.
    void drawn(const ShownTip& tip, bool on) override { script.drawn(tip, on); }
    CaptureCheck::LevelStream levels() override { return script.levels(); }
    bool tapFailed() override { return script.tapFailed(); }
};

}  // namespace korvel::app::testing
