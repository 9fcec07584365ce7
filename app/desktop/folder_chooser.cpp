/*
 * Asks on a detached thread, since the portal call blocks, then posts the reply through the
 * executor's door, where it is turned into a path or falls back to Qt's dialog.
 */
#include "app/desktop/folder_chooser.h"

#include <QFileDialog>
#include <QUrl>

#include <chrono>
#include <thread>

#include "app/support/log.h"
#include "platform/desktop/folder_portal.h"

namespace korvel::app {

void chooseFolder(Executor& main, std::string title, std::function<void(std::optional<std::string>)> answer) {
    std::thread([door = main.door(), title = std::move(title), answer = std::move(answer)] {
        auto got = platform::desktop::choose_folder(title, std::chrono::minutes(30));
        door->post([got = std::move(got), title, answer] {
            using Kind = platform::desktop::FolderAnswer::Kind;
            if (got.kind == Kind::chosen) {
                const QString path = QUrl(QString::fromStdString(got.uri)).toLocalFile();
                answer(path.isEmpty() ? std::nullopt : std::optional(path.toStdString()));
                return;
            }
            // Must return before the fallback, or a user who cancelled would be asked a second
            // time.
            if (got.kind == Kind::cancelled) {
                answer(std::nullopt);
                return;
            }
            appLog("korvel: no file chooser portal (" + got.why + "); asking with korvel's own dialog");
            const QString path = QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(title));
            answer(path.isEmpty() ? std::nullopt : std::optional(path.toStdString()));
        });
    }).detach();
}

}  // namespace korvel::app
