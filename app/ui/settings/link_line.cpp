/*
 * Lays out runs of plain text and links so that they read as one sentence, and builds the account
 * agreement note from two such lines. A piece with a callback becomes a text link; any other goes
 * through the caller's maker. Spacing is worked out between neighbours, since a link's box is
 * larger than its text.
 */
#include "app/ui/settings/link_line.h"

#include <cmath>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/unspoken.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/settings/settings_kit.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

namespace {
constexpr int pieceGap = 4;
}  // namespace

// Wrapping is off so that the text stays on one line, as the pieces of a line stand side by side.
QWidget* mutedLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new InkLabel(text, Theme::inkSecondary, Theme::TextSize::small, QFont::Normal, parent);
    label->setFont(font);
    label->setWordWrap(false);
    return label;
}

QWidget* linkLine(std::vector<LinkPiece> pieces, Qt::Alignment align, const TextMaker& maker, QWidget* parent,
                  const QFont& font) {
    constexpr int reach = static_cast<int>(Theme::ControlStates::markReach);
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const bool centred = align & Qt::AlignHCenter;
    if (centred) layout->addStretch(1);
    bool afterLink = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        LinkPiece& piece = pieces[i];
        const bool link = static_cast<bool>(piece.open);
        // A leading line starts at its first text, not at a link's focus room.
        if (i == 0 && link && !centred) layout->addSpacing(-reach);
        // The gap is measured between texts, so each neighbouring link takes its reach off it, and
        // the result may be negative. With a reach of 5, text before a link gets 4 - 5 = -1, two
        // links get 4 - 10 = -6, and an attached piece after a link gets -5.
        if (i > 0) layout->addSpacing((piece.attached ? 0 : pieceGap) - (afterLink ? reach : 0) - (link ? reach : 0));
        afterLink = link;
        if (link) {
            auto* shown = new ui::TextLink(piece.text, false, line);
            shown->setFont(font);
            // The callback is moved out of the piece, so `link` has to be worked out before this.
            shown->onActivate = std::move(piece.open);
            shown->setEnabled(piece.enabled);
            if (!piece.id.isEmpty()) shown->setObjectName(piece.id);
            layout->addWidget(shown, 0, Qt::AlignVCenter);
        } else {
            QWidget* said = maker(piece.text, font, line);
            // Rounded up with a pixel to spare, so the layout can't squeeze the text: 57.3 gives
            // 59.
            said->setMinimumWidth(static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(piece.text))) + 1);
            if (piece.unspoken) ui::unspoken(said);
            layout->addWidget(said, 0, Qt::AlignVCenter);
        }
    }
    // Alone, this stretch pushes the pieces to the leading side; together with the one added
    // before them when centred, it shares the spare width equally.
    layout->addStretch(1);
    return line;
}

QWidget* agreeLine(const std::function<void(std::string)>& openSite, AccountFormPlace place, const TextMaker& maker,
                   QWidget* parent) {
    const bool onboarding = place == AccountFormPlace::onboarding;
    const Qt::Alignment align = onboarding ? Qt::AlignHCenter : Qt::AlignLeft;
    auto* note = new QWidget(parent);
    auto* lines = new QVBoxLayout(note);
    lines->setContentsMargins(0, onboarding ? 8 : Layout::noteGap, 0, 0);
    lines->setSpacing(0);
    // Each link owns a copy of `openSite`, as it outlives this call. Only the pointer `path` is
    // kept, which holds because the callers below pass string literals. With an empty `openSite`
    // the pieces are still links, but a click does nothing.
    auto opens = [openSite](const char* path) -> std::function<void()> {
        return [openSite, path] {
            if (openSite) openSite(path);
        };
    };
    // Attached, the full stop sits right against the link's text, and screen readers skip it.
    LinkPiece stop = plainPiece(".");
    stop.attached = true;
    stop.unspoken = true;
    lines->addWidget(linkLine({plainPiece(say("By creating an account you agree to the")),
                               {say("Terms"), opens("/terms"), true, false, "account.terms"},
                               stop},
                              align, maker, note));
    lines->addWidget(linkLine({plainPiece(say("The")), {say("Privacy Policy"), opens("/privacy"), true, false, "account.privacy"},
                               plainPiece(say("says what we keep."))},
                              align, maker, note));
    return note;
}

}  // namespace korvel::app::settings
