/*
 * Puts update questions to the user in modal boxes and picks the framework that raises them: the
 * portal's inside a Flatpak, otherwise the PackageKit one. The questions are handed to the
 * framework, yet must name the version it offers, so the two are tied through a shared cell filled
 * once the framework exists. A reply is given only after its box has closed.
 */
#include "app/desktop/update_questions.h"

#include <QMessageBox>
#include <QPushButton>

#include <QCoreApplication>

#include "app/support/log.h"
#include "app/ui/windowing/app_windows.h"
#include "app/updates/flatpak_updates.h"
#include "app/updates/package_updates.h"
#include "platform/process/process.h"

namespace korvel::app {

namespace {

// Asks `message` (title, then body) with its buttons; the choice of the button pressed,
// `dismiss` when the box was closed.
UpdateFramework::Choice ask(const AppMessage& message, bool offersSkip, const std::string& yes) {
    auto [title, body] = UpdateInstall::alert(message);
    QMessageBox box;
    box.setText(QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(body));
    QPushButton* install = box.addButton(QString::fromStdString(localized(yes)), QMessageBox::AcceptRole);
    QPushButton* skip = offersSkip ? box.addButton(QString::fromStdString(localized("Skip This Version")), QMessageBox::DestructiveRole) : nullptr;
    box.addButton(QString::fromStdString(localized("Later")), QMessageBox::RejectRole);
    box.setDefaultButton(install);
    AppWindows::shared().runModal(box);
    if (box.clickedButton() == install) return UpdateFramework::Choice::install;
    // `skip` is null when skipping was not offered; testing it first keeps a null clicked button
    // from counting as a skip.
    if (skip && box.clickedButton() == skip) return UpdateFramework::Choice::skip;
    // Escape or closing the box counts in Qt as the one button with the reject role, so both end
    // here just as "Later" does.
    return UpdateFramework::Choice::dismiss;
}

// Tells `message` (title, then body) with one button.
void tell(const AppMessage& message) {
    auto [title, body] = UpdateInstall::alert(message);
    QMessageBox box;
    box.setText(QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(body));
    box.setDefaultButton(box.addButton(QString::fromStdString(localized("OK")), QMessageBox::AcceptRole));
    AppWindows::shared().runModal(box);
}

}  // namespace

void UpdateQuestions::showUpdateFound(UpdateFramework::Reply reply) {
    // `version_` is called as the question is asked, so it names the offer of that moment rather
    // than the one at construction.
    reply(ask(AppMessage::make(AppText::updateOffered, {version_(), current_}), true, "Install"));
}

void UpdateQuestions::showReadyToInstall(UpdateFramework::Reply reply) {
    // Without the skip button the answer can only be install or dismiss.
    reply(ask(AppMessage::make(ready_, {version_()}), false, readyButton_));
}

void UpdateQuestions::showNoUpdateFound() { tell(AppMessage::make(AppText::updateNone, {current_})); }

void UpdateQuestions::showCheckFailed(const std::string& why) {
    // The sentence ends the reason with its own full stop.
    std::string reason = why;
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    // A reason "Timed out. ." arrives here as "Timed out"; one made only of stops and spaces
    // arrives empty.
    tell(AppMessage::make(AppText::updateCheckFailed, {reason}));
}

namespace {

std::unique_ptr<UpdateFramework> flatpakUpdates(Executor& main) {
    // The cell is shared because the lambda outlives this function. It holds a plain pointer: a
    // `shared_ptr` to the framework itself would make a cycle, as the framework holds the
    // questions and they hold the lambda.
    auto framework = std::make_shared<FlatpakUpdates*>(nullptr);
    auto offered = [framework] {
        // While the cell is null or nothing is offered, the version is an empty string. The
        // conditional yields a temporary optional, which the reference keeps alive until the
        // lambda returns.
        const auto& update = *framework ? (*framework)->offered() : std::nullopt;
        return update ? FlatpakUpdates::version(*update) : std::string();
    };
    // Installed while korvel runs, the update asks whether to reopen on it.
    auto questions = std::make_unique<UpdateQuestions>(offered, QCoreApplication::applicationVersion().toStdString(),
                                                       AppText::updateInstalledForNextStart, "Reopen Now");
    auto connect = [](platform::packages::FlatpakPortal::Deliver deliver, std::string* why) {
        return platform::packages::FlatpakPortal::monitor(std::move(deliver), std::nullopt, why);
    };
    auto made = std::make_unique<FlatpakUpdates>(main, connect, std::move(questions));
    // The new version opens as this one was opened, in the same folder.
    for (const QString& argument : QCoreApplication::arguments()) made->arguments.push_back(argument.toStdString());
    std::error_code unknown;
    // The overload with an error code doesn't throw when the current folder can't be read, for
    // instance because it was deleted; `folder` then keeps its initial value.
    if (auto here = std::filesystem::current_path(unknown); !unknown) made->folder = here.string();
    *framework = made.get();
    // Converting to the base pointer moves ownership, not the object, so the address in the cell
    // stays good.
    return made;
}

}  // namespace

std::function<std::unique_ptr<UpdateFramework>()> systemUpdates(Executor& main, const std::filesystem::path& flatpakInfo) {
    // `main` is captured by reference and must outlive the returned function and what it makes;
    // the path is copied. The kind of installation is judged at each call, not here.
    return [&main, flatpakInfo]() -> std::unique_ptr<UpdateFramework> {
        if (platform::packages::insideFlatpak(flatpakInfo)) return flatpakUpdates(main);
        auto self = platform::process::self_executable();
        // The package framework needs this program's own path; without it the caller gets null and
        // must expect that.
        if (!self) return nullptr;
        // The questions name the version the framework offers once it offers one.
        auto framework = std::make_shared<PackageUpdates*>(nullptr);
        auto offered = [framework] {
            const auto& update = *framework ? (*framework)->offered() : std::nullopt;
            return update ? update->version() : std::string();
        };
        auto questions = std::make_unique<UpdateQuestions>(offered, QCoreApplication::applicationVersion().toStdString());
        auto connect = [](std::string* why) { return platform::packages::PackageKit::connect(std::nullopt, why); };
        auto made = std::make_unique<PackageUpdates>(main, connect, *self, std::move(questions));
        *framework = made.get();
        return made;
    };
}

}  // namespace korvel::app
