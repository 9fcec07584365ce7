/*
 * `show` looks its title up in a map, builds a window only when the entry is still null, and hands
 * old and new ones alike to AppWindows. `notices` stands apart: it reads a file as bytes, checks
 * them as UTF-8 and returns them unchanged, or nothing if a step fails.
 */
#include "app/ui/legal/legal_windows.h"

#include <fstream>
#include <iterator>

#include <QFont>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QWidget>

#include "app/ui/windowing/app_windows.h"
#include "platform/process/process.h"

namespace korvel::app {
namespace {

// The windows made so far, by title; never closed for good.
std::map<std::string, QWidget*>& open() {
    // Made on the heap and not deleted, so the map's destructor does not run at exit.
    static auto* windows = new std::map<std::string, QWidget*>();
    return *windows;
}

}  // namespace

QWidget* LegalWindows::show(const std::string& title, const std::string& text) {
    // A reference into the map: a new title gets a null entry, which the assignment below fills.
    // The window must not delete itself on close, or this pointer would dangle.
    QWidget*& window = open()[title];
    if (!window) {
        window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        window->setWindowTitle(QString::fromStdString(title));
        window->resize(620, 640);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(8, 8, 8, 8);
        auto* view = new QPlainTextEdit(window);
        view->setReadOnly(true);
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view->setFrameShape(QFrame::NoFrame);
        view->document()->setDocumentMargin(8);
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSizeF(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF() + 1);
        view->setFont(font);
        view->setPlainText(QString::fromStdString(text));
        layout->addWidget(view);
        if (QScreen* screen = window->screen()) window->move(screen->availableGeometry().center() - window->rect().center());
    }
    AppWindows::shared().show(window);
    return window;
}

std::optional<std::string> LegalWindows::notices(std::optional<std::filesystem::path> folder) {
    if (!folder) {
        auto self = platform::process::self_executable();
        if (!self) return std::nullopt;
        // An executable at "/usr/bin/korvel" leads to "/usr/share/korvel".
        folder = std::filesystem::path(*self).parent_path().parent_path() / "share" / "korvel";
    }
    std::ifstream in(*folder / "THIRD_PARTY_NOTICES.txt", std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing a QString makes the conversion happen here; `decode` alone returns a deferred
    // result, and `hasError` would have nothing to report yet. The stateless flag makes a sequence
    // cut off at the end an error too.
    QString decoded = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (utf8.hasError()) return std::nullopt;
    return bytes;
}

}  // namespace korvel::app
