#pragma once
// The X server's word that a window was mapped or unmapped, or that its state, its desktop
// or the desktop that shows changed: `changed` runs on the main thread after the event is
// handled. Installed as the application's native event filter; main thread only.

#include <functional>
#include <vector>

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

namespace korvel::app {

class XWindowWatch final : public QAbstractNativeEventFilter {
public:
    XWindowWatch(xcb_connection_t* c, std::function<void()> changed);
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;

private:
    void later();
    std::function<void()> changed_;
    std::vector<xcb_atom_t> atoms_;
};

}  // namespace korvel::app
