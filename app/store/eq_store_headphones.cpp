// The headphone correction page's source: the pick and its question, the search, the
// install, the answer and the personal fit, each reaching the store only while it lives.
#include "app/store/eq_store.h"

namespace korvel::app {

namespace {
// The store's task while it lives; once it is gone, `none` without asking anything.
template <class T, class Make>
Task<T> storeTask(std::shared_ptr<bool> alive, T none, Make make) {
    if (!*alive) co_return none;
    auto task = make();
    co_return co_await std::move(task);
}
template <class Make>
Task<void> storeTask(std::shared_ptr<bool> alive, Make make) {
    if (!*alive) co_return;
    auto task = make();
    co_await std::move(task);
}
}  // namespace

HeadphoneSource EQStore::headphoneSource() {
    HeadphoneSource source;
    source.pick = whileAlive(alive_, [this] { return headphonePick.get(); });
    source.askOutput = whileAlive(alive_, [this] { return headphoneAskOutput(); });
    source.takeSearch = whileAlive(alive_, [this] {
        std::optional<std::string> waiting = headphoneSearch.peek();
        if (waiting) headphoneSearch.set(std::nullopt);
        return waiting;
    });
    source.canFit = whileAlive(alive_, [this] {
        hostedPlugins.get();  // observed: a bypass changes the answer
        const auto& reported = plugins.get();
        return reported && reported->personalAutoeq && pluginEnabled("personal-autoeq");
    });
    source.search = [this, alive = alive_](std::string query) {
        return storeTask<std::vector<Headphone>>(alive, {}, [this, query] { return searchHeadphones(query); });
    };
    source.install = [this, alive = alive_](Headphone headphone, bool close) {
        return storeTask<bool>(alive, false, [this, headphone, close] { return pickHeadphone(headphone, close); });
    };
    source.answer = whileAlive(alive_, [this](bool assign) { answerHeadphoneAsk(assign); });
    source.fit = [this, alive = alive_](std::string path, double bass, double tilt) {
        return storeTask(alive, [this, path, bass, tilt] { return fitHeadphone(path, bass, tilt); });
    };
    source.close = whileAlive(alive_, [this] { browsingHeadphones.set(false); });
    source.analytics = analytics;
    return source;
}

}  // namespace korvel::app
