// The headphone correction page's view of the store: the pick and its question, the search,
// the install, the answer and the personal fit.
#include "app/store/eq_store.h"

namespace korvel::app {

HeadphonePick StoreHeadphoneView::pick() { return store_.headphonePick.get(); }

std::optional<std::string> StoreHeadphoneView::askOutput() { return store_.headphoneAskOutput(); }

std::optional<std::string> StoreHeadphoneView::takeSearch() {
    std::optional<std::string> waiting = store_.headphoneSearch.peek();
    if (waiting) store_.headphoneSearch.set(std::nullopt);
    return waiting;
}

bool StoreHeadphoneView::canFit() {
    store_.hostedPlugins.get();  // observed: a bypass changes the answer
    const auto& reported = store_.plugins.get();
    return reported && reported->personalAutoeq && store_.pluginEnabled("personal-autoeq");
}

Task<std::vector<Headphone>> StoreHeadphoneView::search(std::string query) {
    return store_.searchHeadphones(std::move(query));
}

Task<bool> StoreHeadphoneView::install(Headphone headphone, bool close) {
    return store_.pickHeadphone(std::move(headphone), close);
}

void StoreHeadphoneView::answer(bool assign) { store_.answerHeadphoneAsk(assign); }

Task<void> StoreHeadphoneView::fit(std::string path, double bass, double tilt) {
    return store_.fitHeadphone(std::move(path), bass, tilt);
}

void StoreHeadphoneView::close() { store_.browsingHeadphones.set(false); }

void StoreHeadphoneView::capture(const AnalyticsEvent& event) {
    if (store_.analytics && store_.analytics->capture) store_.analytics->capture(event);
}

}  // namespace korvel::app
