// The Account tab: who is signed in, with "Sign Out…" and "Delete Account…" (each through
// a sheet that asks first, Cancel being the default) and the sync through a shared
// folder; while nobody is, the account form.
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/settings/account_deletion.h"
#include "app/ui/settings/account_form_model.h"
#include "app/ui/settings/account_form_views.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_window.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;
using ui::ActionButton;

namespace {

// Builds the sheet and returns at once, since show() does not wait for an answer; what follows
// happens in the two buttons' handlers. They therefore hold what they need by value: the dialog's
// pointer and a copy of the account handle.
void openSignOut(QWidget* over, SettingsSource& source) {
    QVBoxLayout* column = nullptr;
    QDialog* dialog = sheet(over, "Sign out on this computer?", column);
    QBoxLayout* row = sheetButtons(column);
    auto* cancel = button("Cancel", ActionButton::Kind::outline, "account.signOut.cancel", 34);
    auto* confirm = button("Sign Out", ActionButton::Kind::control, "account.signOut.confirm", 34);
    cancel->onActivate = [dialog] { dialog->reject(); };
    confirm->onActivate = [dialog, account = source.account] {
        // The sheet closes whatever the account's state. The handle is tested only now, at the
        // press, because the account may have gone while the sheet was open.
        dialog->accept();
        if (account.live()) account->askSignOut();
    };
    row->addWidget(cancel);
    row->addWidget(confirm);
    cancel->setFocus();
    dialog->show();
}

// The sheet's handlers share one model, which keeps it alive between them. Typing goes to the
// model's word, the model's canDelete() enables the red button, the button calls remove(), and the
// model closes the sheet through `done`.
void openDeletion(QWidget* over, SettingsSource& source, Executor& main) {
    auto model = std::make_shared<AccountDeletion>(source.account);
    QVBoxLayout* column = nullptr;
    QDialog* dialog = sheet(over, "Delete your korvel account?", column);
    column->addSpacing(static_cast<int>(Theme::Space::item));
    auto say = [](AppText key) { return QString::fromStdString(AppMessage::make(key).text); };
    column->addWidget(new InkLabel(say(AppText::deleteAccountWarning)));
    column->addSpacing(static_cast<int>(Theme::Space::section));
    column->addWidget(new InkLabel(say(AppText::typeDeleteToConfirm)));
    column->addSpacing(static_cast<int>(Theme::Space::tight));
    auto* word = new QLineEdit;
    word->setObjectName("account.delete.word");
    word->setPlaceholderText("delete");
    word->setAccessibleName(say(AppText::typeDeleteToConfirm));
    column->addWidget(word);
    // The problem has a rebuilt part of its own, apart from the word's field, so redrawing it
    // leaves the typed word and the keyboard where they are.
    QWidget* problem = rebuilt(main, [model](QVBoxLayout* inner) {
        if (auto shown = model->problem.get()) inner->addWidget(note(QString::fromStdString(AccountDeletion::line(*shown)), ui::Severity::error));
    });
    column->addWidget(problem);
    QBoxLayout* row = sheetButtons(column);
    auto* cancel = button("Cancel", ActionButton::Kind::outline, "account.delete.cancel", 34);
    auto* confirm = button("Delete Account", ActionButton::Kind::control, "account.delete.confirm", 34);
    confirm->setDestructive(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    // textEdited reports the user's typing, not text set by code. With the dialog as context, the
    // connection ends when the dialog is destroyed.
    QObject::connect(word, &QLineEdit::textEdited, dialog, [model](const QString& text) { model->word.set(text.toStdString()); });
    cancel->onActivate = [dialog] { dialog->reject(); };
    // Pressing the button does not close the sheet. It stays open while the deletion runs, so that
    // a problem can appear in it; `done` closes it.
    confirm->onActivate = [model] { model->remove(); };
    model->done = [dialog] { dialog->accept(); };
    // QDialog emits finished for accept and reject alike, so the model learns of the closing
    // whether it came from Cancel, Escape or its own `done`.
    QObject::connect(dialog, &QDialog::finished, dialog, [model] { model->closed = true; });
    // Confirming depends on the model alone; the word can be edited only while the account is live
    // and not already being deleted.
    bind(*dialog, main, [model, confirm, word, account = source.account] {
        confirm->setEnabled(model->canDelete());
        word->setEnabled(account.live() && !account->deleting());
    });
    word->setFocus();
    dialog->show();
}

// Shows at most one line, and an error wins over a notice: with both present only the error
// appears. `notices` false holds back notices, never errors. Without a live app source nothing is
// added, not even the gap.
void messageLine(QVBoxLayout* column, SettingsSource& source, bool notices) {
    if (auto error = source.app.live() ? source.app->lastErrorNow() : std::nullopt) {
        column->addSpacing(Layout::rowGap);
        column->addWidget(note(QString::fromStdString(error->text), ui::Severity::error));
    } else if (auto notice = notices && source.app.live() ? source.app->noticeNow() : std::nullopt) {
        column->addSpacing(Layout::rowGap);
        column->addWidget(note(QString::fromStdString(notice->text)));
    }
}

// What the store says of sync, in words.
QString syncLine(SyncStatus status) {
    switch (status) {
    case SyncStatus::syncing: return "Your presets and settings sync with your other computers.";
    case SyncStatus::noAccount: return "The sync folder isn't there. Is the service that shares it running on this computer?";
    case SyncStatus::retrying: return "Sync can't reach the folder right now. It keeps trying.";
    // Leaves the switch for the sentence below it. With no default case, a compiler that warns of
    // unhandled enumerators can point out a newly added status.
    case SyncStatus::off: break;
    }
    return "Sync is off.";
}

// Sync through a folder that a file-sync service the user runs shares between their
// computers: the folder, the sync status, and the buttons to choose it or turn sync off.
void syncSection(QVBoxLayout* inner, SettingsSource& source) {
    inner->addWidget(header("Sync"));
    // A source that is not live reads as no folder, so the section then shows the same text and
    // the single button as when no folder was chosen. The status is put into words only when there
    // is a folder.
    const auto folder = source.sync.live() ? source.sync->syncFolderNow() : std::nullopt;
    const SyncStatus status = source.sync.live() ? source.sync->syncStatusNow() : SyncStatus::off;
    auto* where = titled(folder ? QString::fromStdString(*folder) : QString("No sync folder"),
                         folder ? syncLine(status)
                                : QString("Choose a folder that a file-sync service shares between your computers."));
    where->setObjectName("account.sync.status");
    inner->addWidget(where);
    // The condition groups as (folder && live) ? obstacle : none, so an obstacle is asked for only
    // when a folder is set.
    if (const auto obstacle = folder && source.sync.live() ? source.sync->syncObstacleNow() : std::nullopt) {
        QWidget* said = note(QString::fromStdString(*obstacle), ui::Severity::warning);
        said->setObjectName("account.sync.obstacle");
        inner->addWidget(said);
    }
    inner->addSpacing(Layout::rowGap);
    QBoxLayout* row = actions();
    auto* choose = button(folder ? "Change Folder…" : "Choose Folder…", ActionButton::Kind::control, "account.sync.choose");
    // Holds a copy of the handle and tests it at the press, which can come long after this section
    // was drawn.
    choose->onActivate = [sync = source.sync] {
        if (sync.live()) sync->chooseSyncFolder();
    };
    row->addWidget(choose);
    if (folder) {
        auto* off = button("Turn Off Sync", ActionButton::Kind::control, "account.sync.off");
        off->onActivate = [sync = source.sync] {
            if (sync.live()) sync->syncOff();
        };
        row->addWidget(off);
    }
    row->addStretch(1);
    inner->addLayout(row);
}

// The form shown while no one is signed in, made on first need: by the view, or by a
// request for the keyboard that comes before it.
const std::shared_ptr<AccountFormModel>& signedOutForm(Drafts& drafts, SettingsSource& source, Executor& main) {
    // The form is kept in `drafts`, not in the widgets, so what was typed survives a redraw. The
    // clock is set before resume(), so that any wait is measured on the executor's time from the
    // start. The clock refers to `main`, which must outlive the form. The returned reference is to
    // the slot in `drafts`: copy the pointer to keep the form past a reset.
    if (!drafts.form) {
        drafts.form = std::make_shared<AccountFormModel>(source.account);
        drafts.form->now = [&main] { return main.now(); };
        drafts.form->resume();
    }
    return drafts.form;
}

}  // namespace

// Makes the file-local function above callable from other files.
void addMessageLine(QVBoxLayout* column, SettingsSource& source, bool notices) { messageLine(column, source, notices); }

QWidget* accountTab(TabContext& context) {
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    SettingsSource& source = context.source;
    Drafts& drafts = context.drafts;
    Executor& main = context.main;
    // Asked once as the tab is built, outside the rebuilt content, so redraws do not repeat it.
    if (source.account.live()) source.account->reload();
    // The last problem sentence told to screen readers. It lives outside the rebuilt content: a
    // redraw with the same sentence stays silent, while a sentence that was cleared and then
    // returns is told again.
    auto announced = std::make_shared<std::optional<std::string>>();
    column->addWidget(rebuilt(main, [&source, &drafts, &main, tab, announced](QVBoxLayout* inner) {
        auto user = source.account.live() ? source.account->user() : std::nullopt;
        if (user) {
            // A fresh form for the next signed-out display.
            drafts.form.reset();
            auto* row = new QHBoxLayout;
            row->setSpacing(Layout::rowGap2);
            // A missing name and an empty one count the same: the address then becomes the title
            // and the second line stays empty.
            QString name = user->name && !user->name->empty() ? QString::fromStdString(*user->name) : QString();
            QString email = QString::fromStdString(user->email);
            row->addWidget(titled(name.isEmpty() ? email : name, name.isEmpty() ? QString() : email, true), 1, Qt::AlignTop);
            auto* signOut = button("Sign Out…", ActionButton::Kind::control, "account.signOut");
            // The sheets are opened over the tab, which stays, rather than over this row, which
            // the next redraw replaces.
            signOut->onActivate = [tab, &source] { openSignOut(tab, source); };
            row->addWidget(signOut, 0, Qt::AlignTop);
            inner->addLayout(row);
            inner->addSpacing(Layout::headerTop);
            auto* remove = button("Delete Account…", ActionButton::Kind::control, "account.delete");
            remove->setDestructive(true);
            remove->onActivate = [tab, &source, &main] { openDeletion(tab, source, main); };
            inner->addWidget(remove, 0, Qt::AlignLeft);
            syncSection(inner, source);
        } else {
            if (source.account.live() && source.account->accountDeletedNow()) {
                inner->addWidget(note(QString::fromStdString(AppMessage::make(AppText::accountDeletedNote).text)));
                inner->addSpacing(Layout::rowGap);
            }
            inner->addWidget(titled("korvel account", {}, true));
            inner->addSpacing(Layout::rowGap);
            const std::function<void(std::string)> openSite = [app = source.app](std::string path) {
                if (app.live()) app->openSite(std::move(path));
            };
            addSettingsAccountForm(inner, signedOutForm(drafts, source, main), source.account, openSite, main,
                                   *announced);
        }
        messageLine(inner, source, true);
    }));
    // A sign-in asked for elsewhere asks the form for the keyboard once the form is in
    // place (after the content's own redraw); a request made while someone is signed in
    // waits for the form.
    bind(*tab, main, [&source, &drafts, &main, tab] {
        const auto& account = source.account;
        if (!account.live() || !account->askingForSignInNow() || account->user()) return;
        main.post([&source, &drafts, &main, shown = QPointer<QWidget>(tab)] {
            // The tab may be gone or someone may have signed in before this posted task runs, so
            // the conditions are tested again. `shown` comes first: once the tab is gone, the
            // references to the source and drafts are not touched.
            if (!shown || !source.account.live() || source.account->user()) return;
            source.account->signInAsked();
            // A count rather than a flag, so a request made before the view exists is not lost.
            // The first request raises 0 to 1; a view drawn later finds 1 asked against 0 served,
            // takes the keyboard and records 1.
            signedOutForm(drafts, source, main)->focusRequests.modify([](int& asked) { ++asked; });
        });
    });
    return tab;
}

}  // namespace korvel::app::settings
