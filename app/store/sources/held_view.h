#pragma once
// `HeldView`: a window's hold on one typed view of the store, with the store's life. The
// window calls through it while the store lives; `live()` turns false once the store is
// gone, and code that may run after that (a destructor, a deferred deletion) asks first.
// Main thread only.

#include <memory>

namespace korvel::app {

template <class View>
class HeldView {
public:
    HeldView() = default;
    HeldView(View& view, std::shared_ptr<bool> alive) : view_(&view), alive_(std::move(alive)) {}

    bool live() const { return view_ && (!alive_ || *alive_); }
    View* operator->() const { return view_; }
    View& operator*() const { return *view_; }

private:
    View* view_ = nullptr;
    std::shared_ptr<bool> alive_;  // none: the view lives as long as its holder
};

}  // namespace korvel::app
