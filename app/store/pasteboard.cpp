/*
 * Reads and fills the desktop clipboard through Qt. The one shared object stores no clipboard
 * pointer: both operations look it up on each call, so the object may be made before the graphical
 * application exists.
 */
#include "app/store/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace korvel::app {

namespace {

class DesktopPasteboard final : public Pasteboard {
public:
    std::optional<std::string> text() override {
        QClipboard* board = clipboard();
        if (!board) return std::nullopt;
        const QMimeData* data = board->mimeData();
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }
    void put(const std::string& text) override {
        QClipboard* board = clipboard();
        if (!board) return;
        board->clear();
        board->setText(QString::fromStdString(text));
    }

private:
    // Only a graphical application has a clipboard.
    static QClipboard* clipboard() {
        // The cast also gives null while no application object exists, so
        // `QGuiApplication::clipboard()` is not reached without one.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
        return QGuiApplication::clipboard();
    }
};

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::general() {
    static const std::shared_ptr<Pasteboard> board = std::make_shared<DesktopPasteboard>();
    return board;
}

}  // namespace korvel::app
