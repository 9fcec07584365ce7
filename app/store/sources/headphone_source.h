#pragma once
// `HeadphoneView`: what the panel's headphone correction page reads of the store and the
// commands it sends: the pick state and its question, a search text handed over by a
// device notification, whether the personal fit can follow an install, the search, the
// install, the answer, the fit and leaving the page. The store implements it and outlives
// the page; reads are observed. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "app/runtime/task.h"
#include "app/store/headphone_pick.h"
#include "app/usage/analytics.h"
#include "app/wire/headphone.h"

namespace korvel::app {

class HeadphoneView {
public:
    virtual HeadphonePick pick() = 0;
    // The output the question names: its name, "This output" without one; none unless asking.
    virtual std::optional<std::string> askOutput() = 0;
    // The search text waiting for the page, taken (the store forgets it).
    virtual std::optional<std::string> takeSearch() = 0;
    // Whether the "personal-autoeq" plugin reports settings and is not bypassed.
    virtual bool canFit() = 0;
    // GET /autoeq/search, at most 50 models; throws when it fails.
    virtual Task<std::vector<Headphone>> search(std::string query) = 0;
    // Installs the model's correction and plays it (closing the page with `close` when
    // nothing is asked); true when this install is still the current one. Throws when the
    // install fails.
    virtual Task<bool> install(Headphone headphone, bool close) = 0;
    // Answers the question (true: "Use as correction").
    virtual void answer(bool assign) = 0;
    // The model's correction fitted to the bass and tilt, put into the playing preset.
    virtual Task<void> fit(std::string path, double bass, double tilt) = 0;
    // Leaves the page.
    virtual void close() = 0;
    // Where the page's usage events go.
    virtual void capture(const AnalyticsEvent& event) = 0;

protected:
    ~HeadphoneView() = default;
};

}  // namespace korvel::app
