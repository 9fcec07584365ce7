#pragma once
// `StoreHeadphoneView`: the store's side of the headphone correction page (`HeadphoneView`):
// the pick and its question, the search, the install, the answer and the personal fit, each
// answered by the store's own operations. Owned by the store. Main thread only.

#include "app/store/sources/headphone_source.h"

namespace korvel::app {

class EQStore;

class StoreHeadphoneView final : public HeadphoneView {
public:
    explicit StoreHeadphoneView(EQStore& store) : store_(store) {}
    StoreHeadphoneView(const StoreHeadphoneView&) = delete;
    StoreHeadphoneView& operator=(const StoreHeadphoneView&) = delete;

    HeadphonePick pick() override;
    std::optional<std::string> askOutput() override;
    std::optional<std::string> takeSearch() override;
    bool canFit() override;
    Task<std::vector<Headphone>> search(std::string query) override;
    Task<bool> install(Headphone headphone, bool close) override;
    void answer(bool assign) override;
    Task<void> fit(std::string path, double bass, double tilt) override;
    void close() override;
    void capture(const AnalyticsEvent& event) override;

private:
    EQStore& store_;
};

}  // namespace korvel::app
