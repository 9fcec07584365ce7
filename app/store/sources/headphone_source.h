#pragma once
// `HeadphoneSource`: what the panel's headphone correction page reads of the store and
// the commands it sends: the pick state and its question, a search text handed over by a
// device notification, whether the personal fit can follow an install, the search, the
// install, the answer, the fit and leaving the page. Made by the store; once the store is
// gone reads answer nothing and commands do nothing. Reads are observed. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/task.h"
#include "app/store/headphone_pick.h"
#include "app/wire/headphone.h"

namespace korvel::app {

struct Analytics;

struct HeadphoneSource {
    std::function<HeadphonePick()> pick = [] { return HeadphonePick::idle(); };
    // The output the question names: its name, "This output" without one; none unless asking.
    std::function<std::optional<std::string>()> askOutput = [] { return std::optional<std::string>(); };
    // The search text waiting for the page, taken (the store forgets it).
    std::function<std::optional<std::string>()> takeSearch = [] { return std::optional<std::string>(); };
    // Whether the "personal-autoeq" plugin reports settings and is not bypassed.
    std::function<bool()> canFit = [] { return false; };
    // GET /autoeq/search, at most 50 models; throws when it fails.
    std::function<Task<std::vector<Headphone>>(std::string)> search;
    // Installs the model's correction and plays it (closing the page with `close` when
    // nothing is asked); true when this install is still the current one. Throws when
    // the install fails.
    std::function<Task<bool>(Headphone, bool close)> install;
    // Answers the question (true: "Use as correction").
    std::function<void(bool assign)> answer = [](bool) {};
    // The model's correction fitted to the bass and tilt, put into the playing preset.
    std::function<Task<void>(std::string path, double bass, double tilt)> fit;
    // Leaves the page.
    std::function<void()> close = [] {};
    std::shared_ptr<Analytics> analytics;
};

}  // namespace korvel::app
