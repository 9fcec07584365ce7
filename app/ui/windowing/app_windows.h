#pragma once
// `AppWindows`: the one object that knows which of the application's ordinary windows
// are open (editor, settings, onboarding, the preset windows, legal texts) and every
// modal dialog the application runs. While one is open the application is a regular
// application; when the last one closes it goes back to being an accessory of its status
// item. It also closes all windows in turn, holding the rest while a window asks the
// user first (the editor with unsaved changes).
//
// The menu-bar panel is not one of these windows. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/runtime/lifetime.h"
#include "app/runtime/observed.h"

class QDialog;

namespace korvel::app {

class AppWindows final : public QObject {
public:
    enum class Policy { regular, accessory };

    AppWindows();
    ~AppWindows() override;
    // The process's one tracker, made on first use.
    static AppWindows& shared();

    // Where a change of policy reaches the platform; the application entry sets it.
    std::function<void(Policy)> setPolicy = [](Policy) {};
    Policy policy = Policy::accessory;
    // Some counted window is open.
    Observed<bool> isOpen{false};
    // Called with every window shown through `show`, also one already open.
    std::vector<std::function<void(QWidget*)>> didShow;

    // Counts the window, brings the application forward and the window to the front.
    void show(QWidget* window);
    // Counts the window while `run` runs (a modal loop), and answers what it answers.
    template <class F>
    auto modal(QWidget* window, F&& run) {
        count(window);
        activate();
        struct Closing {
            AppWindows* self;
            QWidget* window;
            ~Closing() { self->closed(window); }
        } closing{this, window};
        return run();
    }
    // Runs the dialog's own modal loop, counted; its result.
    int runModal(QDialog& dialog);
    // For a window that refuses to close at once to ask the user: the answer to call
    // once with the user's decision (true: it closes, carry on closing the rest).
    std::function<void(bool)> answerCloseLater(QWidget* window);
    // Closes every counted window in turn.
    void closeAll();
    // The windows counted now.
    std::vector<QWidget*> windows() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void count(QWidget* window);
    void activate();
    void closed(QWidget* window);
    void settle();
    void close(std::vector<QPointer<QWidget>> windows);
    bool counted(QWidget* window) const;

    std::vector<QPointer<QWidget>> counted_;
    QPointer<QWidget> asking_;
    struct Waiting {
        QPointer<QWidget> window;
        std::vector<QPointer<QWidget>> rest;
    };
    std::optional<Waiting> waiting_;
    Lifetime life_;
};

}  // namespace korvel::app
