#pragma once
// The lines under the code of the check-e-mail view: "Nothing arrived? Send a new code or
// Use a different email", and while the service makes the form wait, how long until a new
// code may be asked for ("You can send a new code in 25 seconds.") and until the code may
// be tried again. The waits count down on the executor's clock: the block wakes at each
// second a count changes and sleeps while no wait runs. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/ui/settings/link_line.h"

class QVBoxLayout;

namespace korvel::app::ui {
class TextLink;
}

namespace korvel::app::settings {

class AccountFormModel;

class ResendBlock : public QWidget {
public:
    // `width`: the widest the first line may be; a wider one puts the question on a line
    // of its own over its two answers.
    ResendBlock(std::shared_ptr<AccountFormModel> form, AccountFormPlace place, TextMaker maker, Executor& main, int width,
                QWidget* parent = nullptr);
    ~ResendBlock() override;

private:
    // Puts what the form and the clock say now on the lines, and sets the next wake.
    void refresh();
    std::shared_ptr<AccountFormModel> form_;
    AccountFormPlace place_;
    TextMaker maker_;
    Executor& main_;
    ui::TextLink* again_ = nullptr;
    ui::TextLink* other_ = nullptr;
    QVBoxLayout* waits_ = nullptr;
    std::string shown_;  // the wait lines on show, to rebuild them only when they change
    std::uint64_t wake_ = 0;
};

}  // namespace korvel::app::settings
