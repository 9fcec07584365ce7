#pragma once
// The small lines of the account form made of plain texts and text links: "Nothing
// arrived? Send a new code or Use a different email", "Having trouble? Sign in with your
// browser", and the note that creating an account agrees to the terms. Pieces stand 4
// points apart, measured from a link's text (its box reaches beyond it for its focus
// marks); an attached piece follows the one before without a gap. The plain texts are
// made by the caller's maker, so each window draws them with its own text widget. Main
// thread only.

#include <functional>
#include <string>
#include <vector>

#include <QFont>
#include <QString>
#include <QWidget>

#include "app/ui/settings/account_form_place.h"

namespace korvel::app::settings {

struct LinkPiece {
    QString text;
    std::function<void()> open;  // none: a plain text
    bool enabled = true;
    bool attached = false;
    QString id;  // a link's name to tests
    bool unspoken = false;  // a plain text for the eye only, passed over by screen readers
};
inline LinkPiece plainPiece(const QString& text) { return LinkPiece{text, nullptr, true, false, {}}; }

// Makes a plain text of a line in the muted ink, at its natural width.
using TextMaker = std::function<QWidget*(const QString& text, const QFont& font, QWidget* parent)>;
// The settings window's maker: a label in the muted ink.
QWidget* mutedLabel(const QString& text, const QFont& font, QWidget* parent);

// One line of `pieces`, centred or leading.
QWidget* linkLine(std::vector<LinkPiece> pieces, Qt::Alignment align, const TextMaker& maker, QWidget* parent,
                  const QFont& font = ui::Theme::font(ui::Theme::TextSize::small));

// What creating an account agrees to, with the terms ("/terms") and the privacy policy
// ("/privacy") a click away through `openSite`; centred with 8 above it in the first-run
// window, leading with 4 above it in the settings window.
QWidget* agreeLine(const std::function<void(std::string)>& openSite, AccountFormPlace place, const TextMaker& maker,
                   QWidget* parent);

}  // namespace korvel::app::settings
