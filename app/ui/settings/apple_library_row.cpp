/*
 * Fills the caller's row with a column of texts that takes the spare width and one button beside
 * it. The state is read from `apple` once, during the call, and nothing here watches for later
 * changes, so a row already built keeps showing what it was built from.
 */
#include "app/ui/settings/apple_library_row.h"

#include <QVBoxLayout>

#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/settings/settings_kit.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

void appleLibraryRow(QBoxLayout* row, const OwnSignIn& apple) {
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(new InkLabel("Apple Music library"));
    const auto account = apple.account();
    if (account) {
        // The country is optional: "us" gives "Signed in (US)", and none leaves plain "Signed in".
        const QString where = account->country ? " (" + qs(*account->country).toUpper() + ")" : QString();
        auto* line = new InkLabel("Signed in" + where, Theme::inkSecondary, Theme::TextSize::small);
        line->setObjectName("remote.appleLibrary.account");
        lines->addWidget(line);
    }
    // Checked apart from the account, so a problem shows whether or not someone is signed in.
    if (auto problem = apple.problem()) {
        auto* line = new ui::SeverityLabel(qs(*problem), ui::Severity::error, Theme::inkSecondary);
        line->setObjectName("remote.appleLibrary.problem");
        lines->addWidget(line);
    }
    auto* about = new InkLabel(account ? "Phones browse this account's library and picks as this computer's."
                                       : "Sign in in your browser so that phones can browse this computer's Apple "
                                         "Music library.",
                               Theme::inkSecondary, Theme::TextSize::small);
    about->setWordWrap(true);
    lines->addWidget(about);
    row->addLayout(lines, 1);
    if (account) {
        auto* out = button("Sign Out", ui::ActionButton::Kind::control, "remote.appleLibrary.signOut");
        // The callback is copied into the button, which may be clicked long after the `apple`
        // reference has ended.
        out->onActivate = [signOut = apple.signOut] { signOut(); };
        row->addWidget(out, 0, Qt::AlignVCenter);
        return;
    }
    const bool busy = apple.signingIn();
    auto* in = button(busy ? "Signing In…" : "Sign In to Apple Music…", ui::ActionButton::Kind::control,
                      "remote.appleLibrary.signIn");
    // A sign-in under way can't be started again from here.
    in->setEnabled(!busy);
    in->onActivate = [signIn = apple.signIn] { signIn(); };
    row->addWidget(in, 0, Qt::AlignVCenter);
}

}  // namespace korvel::app::settings
