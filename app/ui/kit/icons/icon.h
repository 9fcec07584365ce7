#pragma once
// Every symbol the application shows, named by its meaning: views ask for the `undo`
// icon and this table chooses the symbol behind it. Each icon keeps its symbol name (its
// identity: two icons are equal when their names are) and is drawn from our own SVG art
// through Qt SVG, in any colour and size.

#include <cstddef>
#include <optional>
#include <string_view>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

namespace korvel::app::ui {

enum class Icon {
    settings, popUp, collapse, deeper, back, close, more, openOutside, search, done, go, undo, redo, add, subtract,
    remove, reset, rename, managePresets, parametric, tenBand, duplicate, importFile, exportFile, copy, paste,
    headphones, speakers, thisMac, volume, muted, microphone, account, signedOut, plugins, phone, phoneRemote,
    warning, error, explanation, tip, diagnostics, keepOpen, play, pause, next, previous, queue, song, reorder,
    privacy, guest, waiting, systemSounds, unknownApp, notRunning, restartNeeded, levelOff, levelLow, levelMid,
    levelHigh,
};

inline constexpr int kIconCount = static_cast<int>(Icon::levelHigh) + 1;

struct Icons {
    // The symbol name of an icon ("gearshape" for `settings`).
    static std::string_view name(Icon icon);
    // The icon whose symbol name is exactly `name`, or none.
    static std::optional<Icon> fromName(std::string_view name);
    // The icon's SVG document, drawn in `colour` (its alpha is left to the painter).
    static QByteArray svg(Icon icon, const QColor& colour);
    // Draws the icon into `box` (kept square, centred) in `colour`.
    static void paint(QPainter& painter, Icon icon, const QRectF& box, const QColor& colour);
    // The icon as an image of `side` points at a device pixel ratio.
    static QImage image(Icon icon, int side, const QColor& colour, double ratio = 1);
    // Drawing keeps the parsed documents of this many icon and colour pairs, per thread.
    static constexpr std::size_t kDocumentsKept = 96;
    // How many documents were parsed for drawing so far, on all threads.
    static int documentsParsed();
    // How many this thread keeps.
    static std::size_t documentsKept();
};

}  // namespace korvel::app::ui
