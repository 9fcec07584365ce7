#pragma once
// The switch of Open at Login that the General tab shows as a tick box: on while the login
// item is enabled or waits for the user's approval, off while it is not registered or not
// found; switching it asks the model to change the login item. The status is the one read
// when the tab was built (the tab is built again when it changes). Main thread only.

#include "app/system/open_at_login.h"
#include "app/ui/kit/controls/toggles.h"

namespace korvel::app::settings {

class OpenAtLoginToggle final : public ui::TickBox {
public:
    explicit OpenAtLoginToggle(OpenAtLogin& openAtLogin, QWidget* parent = nullptr)
        : ui::TickBox({[status = openAtLogin.status.get()] {
                           return status == ServiceStatus::enabled || status == ServiceStatus::requiresApproval;
                       },
                       [&openAtLogin](const bool& on) { openAtLogin.set(on); }},
                      "Open at Login", parent) {}
};

}  // namespace korvel::app::settings
