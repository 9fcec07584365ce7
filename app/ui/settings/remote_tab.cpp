// The Remote tab: the phone remote's switch and status, pairing with its code, QR code
// and link while the tab shows and the remote runs, the paired phones and the guests,
// the music rules for phones, and the Advanced connection settings. The tab keeps no copy
// of the remote's state: it is drawn again from the store whenever that changes, and
// every change is a store command. Main thread only.
#include <chrono>
#include <cmath>
#include <ctime>

#include <QDateTime>
#include <QDialog>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/settings/apple_library_row.h"
#include "app/ui/settings/pairing_qr.h"
#include "app/ui/settings/remote_sections.h"
#include "app/ui/settings/remote_tab_parts.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_texts.h"
#include "app/ui/settings/settings_window.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::settings {

// Kept in step with its definition by hand; this tab asks for notices too.
void addMessageLine(QVBoxLayout* column, SettingsSource& source, bool notices);

namespace Theme = ui::Theme;
using ui::ActionButton;

namespace {

// Wall-clock seconds since the epoch, to be compared with the stored times `openUntil` and
// `lastSeen`. Setting the computer's clock therefore moves the countdown.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

using remote_parts::copyLinkButton;
using remote_parts::DigitTiles;
using remote_parts::Disclosure;
using remote_parts::NameField;
using remote_parts::NameText;
using remote_parts::selectable;
using remote_parts::small;
using remote_parts::switchBeside;

// The content is thrown away and built again on changes, so anything that must survive lives
// elsewhere: the remote's state in the store, and half-typed names, the open Advanced part and the
// grown code's flag in the window's drafts. The grown code runs in a loop: a click on the small
// code sets `qrGrown`, a binding sees it and calls followGrown, a click or Esc on the grown code
// clears the flag, and the same binding calls dropGrown.
class RemoteTab : public QWidget {
public:
    // The draft is reset before the content and the bindings exist, so none of them starts from a
    // grown code left over from an earlier visit.
    RemoteTab(TabContext& context) : source_(context.source), drafts_(context.drafts), main_(context.main) {
        setObjectName("settings.remote");
        drafts_.qrGrown.set(false);  // a tab shown anew starts with the small code
        // The phones' own music sign-ins are listed before the rows that name them.
        remote_->loadSignIns();
        QVBoxLayout* column = body(this);
        column->addWidget(rebuilt(main_, [this](QVBoxLayout* inner) { build(inner); }));
        // Pairing stays open while the window shows this tab and the remote runs.
        bind(*this, main_, [this] {
            if (!remote_.live()) return;
            // All of these must hold at once: the settings window is visible, the choices are live
            // with Remote as the chosen tab, and the listener runs. remoteNow() is tested before
            // `running` is read because there may be no state yet.
            const bool shows = remote_->settingsVisibleNow() && source_.choices.live() &&
                               source_.choices->settingsTabNow() == SettingsTab::remote && remote_->remoteNow() &&
                               remote_->remoteNow()->running;
            // Sent for false as well as true, so switching to another tab or stopping the listener
            // withdraws the request.
            remote_->showPairing(shows);
        });
        // The grown code goes with the tab, or when the small one is gone.
        bind(*this, main_, [this] {
            // Growing waits for the event loop, so it starts from the small code of a finished
            // build. With the tab as the timer's context, the call is dropped if the tab is
            // deleted first.
            if (drafts_.qrGrown.get()) QTimer::singleShot(0, this, [this] { followGrown(); });
            else dropGrown();
        });
    }
    // The tab may go after its window's drafts (its deletion is deferred): it touches
    // only what it holds itself.
    ~RemoteTab() override {
        // Remembered first, because the QPointer turns null once its widget is deleted. The grown
        // code is a child of the window and not of this tab, so Qt would not delete it together
        // with the tab.
        const bool grown = grown_;
        if (grown_) delete grown_;
        if (remote_.live()) {
            if (grown) remote_->setPictureQRText(std::nullopt);
            remote_->showPairing(false);
        }
    }

private:
    void build(QVBoxLayout* inner);
    void top(QVBoxLayout* inner, const std::vector<RemoteSection>& sections, const std::optional<Remote>& remote);
    QWidget* pairing(const Remote& remote);
    // What the pairing row shows while it is open.
    struct PairingShown {
        // Held by value throughout, because the timer's callback keeps a copy long after the
        // `Remote` it was made from is gone.
        PairingWindow window;
        // Without `link` there is no QR code and no copy button; without `base` the row says that
        // the address isn't ready.
        std::optional<std::string> link, base;
        bool plain = false;   // the plain HTTP link
        bool copied = false;  // the link was just copied
    };
    // The row open (its countdown) or closed (none), in place of what it showed.
    InkLabel* fillPairing(QVBoxLayout* holderColumn, const PairingShown& shown, bool open);
    void closedPairing(QWidget* content);
    InkLabel* openPairingRow(QWidget* content, const PairingShown& shown);
    ui::TextLink* newCodeLink();  // shows a new code, the pairing open again
    void phones(QVBoxLayout* inner, const Remote& remote);
    void guests(QVBoxLayout* inner, const Remote& remote);
    void playFromPhones(QVBoxLayout* inner);
    void tidalRow(QBoxLayout* row, const OwnSignIn& tidal);
    void appleRow(QBoxLayout* row, const std::optional<AppleForPhones>& apple);
    void advanced(QVBoxLayout* inner, const Remote& remote);
    QWidget* editableName(const std::string& id, const std::string& name);
    void signIns(QVBoxLayout* lines, QBoxLayout* row, const std::string& id);
    void confirmRevoke(const RemotePhone& phone);
    void confirmFallback();
    void followGrown();
    void dropGrown() {
        // Hidden at once and out of the window's resizes: its deletion waits for the loop.
        if (grown_) {
            grown_->hide();
            grown_->deleteLater();
            if (remote_.live()) remote_->setPictureQRText(std::nullopt);
        }
        // Cleared now and not when the deferred deletion happens, so followGrown can make a new
        // one in the meantime. The small code is then repainted, since it draws nothing while the
        // grown one shows.
        grown_ = nullptr;
        if (small_) small_->update();
    }

    // The tab's own copy, which is what the destructor relies on. It must stay declared before
    // `remote_`, which is a reference to one of its members.
    SettingsSource source_;
    HeldView<RemoteView>& remote_ = source_.remote;
    Drafts& drafts_;
    Executor& main_;
    // Both widgets can be deleted without this class being told: the small one with each rebuild,
    // the grown one with its window. The weak pointers turn null by themselves.
    QPointer<SmallQR> small_;
    QPointer<GrownQR> grown_;
};

// Draws the whole tab from one reading of the remote's state, so the sections agree with each
// other. The list from remoteSections decides what is drawn; the order on screen is the order of
// the calls below, with Advanced placed last although its section comes first in the list.
void RemoteTab::build(QVBoxLayout* inner) {
    const std::optional<Remote> remote = remote_->remoteNow();
    const HeldView<PluginSwitchesView>& stages = source_.sound.plugins;
    // A plugin view that is not live counts both plugins as off, which leaves just the "turned
    // off" line.
    const auto sections = remoteSections(stages.live() && stages->enabled("remote"), stages.live() && stages->enabled("streaming"), remote);
    auto has = [&](RemoteSection s) { return std::find(sections.begin(), sections.end(), s) != sections.end(); };
    (void)drafts_.renaming.get();
    // Cleared before the sections are drawn. openPairingRow is the one place that sets it, so if
    // it is still null at the end of the build, no small code is on screen.
    small_ = nullptr;
    top(inner, sections, remote);
    if (remote) {
        if (has(RemoteSection::pairing)) inner->addWidget(pairing(*remote));
        if (has(RemoteSection::phones)) phones(inner, *remote);
        if (has(RemoteSection::guests)) guests(inner, *remote);
    }
    if (has(RemoteSection::playFromPhones)) playFromPhones(inner);
    if (remote && has(RemoteSection::remote)) {
        inner->addSpacing(Layout::headerTop);
        advanced(inner, *remote);
    }
    addMessageLine(inner, source_, true);
    // A grown code whose small one is gone shrinks.
    if (!small_ && drafts_.qrGrown.peek()) QTimer::singleShot(0, this, [this] {
        // Checked again because a new build may have drawn a small code before the timer fired.
        // The flag is cleared from the timer so that a draft doesn't change in the middle of a
        // build.
        if (!small_) drafts_.qrGrown.set(false);
    });
}

// The off and waiting states end here with a single line. After them comes the switch, and under
// it the status while the remote is enabled.
void RemoteTab::top(QVBoxLayout* inner, const std::vector<RemoteSection>& sections, const std::optional<Remote>& remote) {
    auto has = [&](RemoteSection s) { return std::find(sections.begin(), sections.end(), s) != sections.end(); };
    if (has(RemoteSection::off)) {
        inner->addWidget(new InkLabel("Remote is turned off in Plugins.", Theme::inkSecondary));
        return;
    }
    if (has(RemoteSection::waiting)) {
        inner->addWidget(new InkLabel("Waiting for korvel's sound engine…", Theme::inkSecondary));
        return;
    }
    if (!remote) return;
    const bool enabled = remote->enabled;
    inner->addWidget(switchBeside(titled("Phone remote", "Control korvel from a phone's browser on your network.", true),
                                  {[enabled] { return enabled; }, [this](const bool& on) { remote_->setRemoteEnabled(on); }},
                                  "Phone remote", "remote.enabled"));
    if (enabled) {
        // The order of the cases matters: a running listener is reported as on, with its address
        // or waiting for one, even if an error is stored as well. The error shows while the
        // listener is not running, and "Starting…" is what remains when neither applies.
        QWidget* status;
        if (remote->running && remote->urlBase)
            status = selectable(static_cast<InkLabel*>(note("On at " + qs(*remote->urlBase))));
        else if (remote->running)
            status = note("On, waiting for HTTPS");
        else if (remote->error)
            status = note(qs(*remote->error), ui::Severity::error);
        else
            status = note("Starting…");
        status->setObjectName("remote.status");
        inner->addWidget(status);
    }
    inner->addSpacing(Layout::headerBottom);
}

// Builds the pairing box and keeps its countdown going. The link, address and code are fixed for
// this build; the timer redraws the row when the time runs out, and a new code or address arrives
// with the next rebuild.
QWidget* RemoteTab::pairing(const Remote& remote) {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (remote_->pairingLockedOutNow()) {
        auto* warning = new ui::SeverityLabel("Someone entered a wrong code 5 times. There's a new code.", ui::Severity::warning);
        warning->setObjectName("remote.pairing.lockedOut");
        column->addWidget(warning);
        column->addSpacing(Layout::headerBottom);
    }
    // The plain link when asked for, or when it is the only one.
    const bool plainRuns = remote.fallback && remote.fallback->running && remote.fallback->urlBase;
    PairingShown shown;
    // With both addresses available the user's choice decides. With no HTTPS address the plain
    // link is used whatever the choice says, and while the fallback isn't running the plain link
    // is off even if it was chosen before.
    shown.plain = plainRuns && (drafts_.unencryptedQR.get() || !remote.urlBase);
    shown.link = remote.pairingURL(shown.plain);
    // `plain` is true only when the fallback exists and has an address, so the dereference is
    // covered.
    shown.base = shown.plain ? remote.fallback->urlBase : remote.urlBase;
    shown.window = remote.pairing;
    shown.copied = remote_->pairingLinkCopiedNow();

    auto* box = new Box;
    box->setObjectName("remote.pairing");
    QBoxLayout* row = box->row();
    // The row's content lives in a holder of its own, so that opening or closing it replaces one
    // widget and leaves the box and the rest of the tab alone.
    auto* holder = new QWidget;
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    row->addWidget(holder, 1);
    // Open or closed as the seconds pass; only this row is drawn again.
    auto fill = [this, holderColumn, shown](bool open) { return fillPairing(holderColumn, shown, open); };
    const PairingWindow window = shown.window;
    // No end time counts as zero seconds left, which is closed.
    auto remaining = [window] { return window.openUntil ? *window.openUntil - nowSeconds() : 0.0; };
    // The timer's callback must remember these two values from one tick to the next, so they sit
    // on the heap and the callback holds pointers to them.
    auto shownOpen = std::make_shared<bool>(remaining() > 0);
    // A weak pointer inside the shared one: the label is deleted whenever the row is filled again,
    // and is null while the row is closed.
    auto countdown = std::make_shared<QPointer<InkLabel>>(fill(*shownOpen));
    // The box owns the timer, so the next rebuild, which removes the box, also ends its ticking.
    auto* ticks = new QTimer(box);
    ticks->setInterval(1000);
    QObject::connect(ticks, &QTimer::timeout, box, [fill, remaining, shownOpen, countdown, window] {
        // Most ticks just change the text. With 90 seconds left, the ticks rewrite the label until
        // the first one that finds zero or less; that one differs from `shownOpen` and fills the
        // row again as closed. Later ticks then find nothing to do.
        const bool open = remaining() > 0;
        if (open != *shownOpen) {
            *shownOpen = open;
            *countdown = fill(open);
        } else if (open && *countdown) {
            (*countdown)->setText("Open for " + qs(window.countdown(nowSeconds())) + ".");
        }
    });
    ticks->start();
    column->addWidget(box);
    column->addWidget(note("Paired before? Type this code on the phone to link it again."));
    return section;
}

// Returns the label that the timer has to update, or null for a closed row, which has no
// countdown.
InkLabel* RemoteTab::fillPairing(QVBoxLayout* holderColumn, const PairingShown& shown, bool open) {
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    // The widget is hidden first because its deferred deletion would otherwise leave it visible
    // beside the new content for a moment.
    while (QLayoutItem* item = holderColumn->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    auto* content = new QWidget;
    holderColumn->addWidget(content);
    if (!open) {
        closedPairing(content);
        return nullptr;
    }
    return openPairingRow(content, shown);
}

void RemoteTab::closedPairing(QWidget* content) {
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(static_cast<int>(Theme::Space::tight));
    auto* closed = new InkLabel("Pairing is closed: every code is refused.", Theme::inkSecondary);
    closed->setObjectName("remote.pairing.closed");
    closed->setWordWrap(false);
    line->addWidget(closed);
    line->addWidget(newCodeLink());
    line->addStretch();
}

// Used by the open and the closed row alike. It changes no widget; the new code appears when the
// store's state changes and the tab is built again.
ui::TextLink* RemoteTab::newCodeLink() {
    auto* again = new ui::TextLink("Show a new code");
    again->setObjectName("remote.pairing.newCode");
    again->onActivate = [this] { remote_->openPairing(); };
    return again;
}

InkLabel* RemoteTab::openPairingRow(QWidget* content, const PairingShown& shown) {
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    if (shown.link) {
        // The click just sets the draft; the constructor's binding does the growing. The second
        // callback is asked at each paint, so the small code goes blank or comes back with a plain
        // update().
        small_ = new SmallQR(*shown.link, [this] { drafts_.qrGrown.set(true); }, [this] { return drafts_.qrGrown.peek(); });
        small_->setObjectName("remote.pairing.qr");
        line->addWidget(small_, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    line->addLayout(texts, 1);
    texts->addWidget(new InkLabel("Add a phone", Theme::ink, Theme::TextSize::body, QFont::DemiBold));
    if (shown.base)
        texts->addWidget(selectable(static_cast<InkLabel*>(
            note("Point the phone's camera at the code. Or open " + qs(*shown.base) + " and type"))));
    else
        texts->addWidget(note("No QR code until HTTPS is ready."));
    texts->addSpacing(static_cast<int>(Theme::Space::item));
    texts->addWidget(new DigitTiles(qs(shown.window.code)), 0, Qt::AlignLeft);
    texts->addSpacing(Layout::noteGap);
    auto* countdownRow = new QHBoxLayout;
    countdownRow->setSpacing(static_cast<int>(Theme::Space::tight));
    // The text is filled in right away, as the first tick comes a whole second later.
    auto* countdown = small("Open for " + qs(shown.window.countdown(nowSeconds())) + ".");
    countdown->setObjectName("remote.pairing.countdown");
    countdown->setWordWrap(false);
    countdownRow->addWidget(countdown);
    countdownRow->addWidget(newCodeLink());
    countdownRow->addStretch();
    texts->addLayout(countdownRow);
    if (shown.link) {
        texts->addSpacing(static_cast<int>(Theme::Space::item));
        auto* copyRow = new QHBoxLayout;
        copyRow->setSpacing(static_cast<int>(Theme::Space::item));
        // The choice of link is captured as shown, so the button copies the same link that the QR
        // code carries.
        copyRow->addWidget(copyLinkButton(shown.copied, [this, plain = shown.plain] { remote_->copyPairingLink(plain); }));
        copyRow->addWidget(small("Paste it on the phone. The code is in the link."), 1);
        texts->addLayout(copyRow);
        // A code over plain HTTP says so where the user reads it.
        if (shown.link->rfind("http://", 0) == 0) {
            auto* open = note("Unencrypted: this link, the code and the phone's cookie cross the network as plain HTTP.",
                              ui::Severity::warning);
            open->setObjectName("remote.pairing.unencrypted");
            texts->addWidget(open);
        }
        texts->addWidget(note("Click the code to make it bigger."));
    }
    return countdown;
}

// Shows a name as text with a pencil, or as a field while a draft exists under this id. Because
// the draft lives outside the tab, a rebuild in the middle of typing, say when another phone's
// state changes, draws the field again with the text typed so far. Phones and guests share the
// map, so their ids must not collide.
QWidget* RemoteTab::editableName(const std::string& id, const std::string& name) {
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto edited = drafts_.renames.find(id);
    if (edited == drafts_.renames.end()) {
        auto startEditing = [this, id, name] {
            drafts_.renames[id] = name;
            // The renames are a plain map that nobody observes. Raising this counter, which
            // build() reads, is what gets the row drawn again as a field.
            drafts_.renaming.set(drafts_.renaming.peek() + 1);
        };
        auto* text = new NameText(qs(name), startEditing);
        text->setObjectName("remote.nameText." + qs(id));
        line->addWidget(text);
        auto* pencil = new ui::PlainIconButton(ui::Icon::rename, 18);
        pencil->setObjectName("remote.rename." + qs(id));
        pencil->setToolTip("Rename");
        pencil->setAccessibleName("Rename " + qs(name));
        pencil->onActivate = startEditing;
        line->addWidget(pencil);
        line->addStretch();
        return holder;
    }
    auto* field = new NameField;
    field->setObjectName("remote.name." + qs(id));
    field->setAccessibleName("Name");
    field->setPlaceholderText("Name");
    // Starts from the draft and not from `name`, or a rebuild would throw away what was typed.
    field->setText(qs(edited->second));
    auto end = [this, id] {
        // Another row's edit ends this one: one field at a time.
        drafts_.renames.erase(id);
        drafts_.renaming.set(drafts_.renaming.peek() + 1);
    };
    field->giveUp = end;
    // The draft is ended before the command goes out, so the rebuild that follows the rename draws
    // plain text and not the field again. The old name is sent along with the new one.
    field->save = [this, id, name, end](QString typed) {
        end();
        remote_->rename(id, name, typed.toStdString());
    };
    // Each keystroke goes into the draft without raising the counter: a rebuild for every letter
    // would replace the field under the cursor. textEdited is not emitted for setText, so filling
    // the field above doesn't come back through here.
    QObject::connect(field, &QLineEdit::textEdited, field, [this, id](const QString& text) { drafts_.renames[id] = text.toStdString(); });
    line->addWidget(field, 1);
    // The field isn't on screen yet at this point, so the focus is given from the event loop.
    // After a rebuild the new field takes the focus again in the same way.
    QPointer<NameField> focus(field);
    QTimer::singleShot(0, field, [focus] {
        if (focus) focus->setFocus(Qt::OtherFocusReason);
    });
    return holder;
}

// Adds a text line and a button, or nothing when the device has no sign-ins of its own. Call it
// after `lines` has been put into `row`: the button is appended to the row, and so lands to the
// right of the texts and to the left of the buttons added later.
void RemoteTab::signIns(QVBoxLayout* lines, QBoxLayout* row, const std::string& id) {
    const auto services = remote_->phoneServices(id);
    auto line = signInLine(services);
    if (!line) return;
    lines->addWidget(small(*line));
    auto* signOut = button("Sign Out", ActionButton::Kind::control, "remote.signOut." + qs(id));
    signOut->setToolTip("Forget this phone's own Apple Music and TIDAL sign-ins on this computer");
    signOut->onActivate = [this, id] {
        remote_->forgetSignIns(id);
    };
    row->addWidget(signOut, 0, Qt::AlignVCenter);
}

void RemoteTab::phones(QVBoxLayout* inner, const Remote& remote) {
    inner->addWidget(header("Phones"));
    auto* box = new Box;
    box->setObjectName("remote.phones");
    if (remote.phones.empty()) box->row()->addWidget(new InkLabel("None yet.", Theme::inkSecondary));
    // Holds the id of the phone whose link was just copied, if any, so at most the row with that
    // id shows the hint.
    const auto copiedFor = remote_->linkCopiedNow();
    // Read once, so all rows count from the same moment.
    const auto now = static_cast<std::int64_t>(nowSeconds());
    for (const RemotePhone& phone : remote.phones) {
        QBoxLayout* row = box->row();
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        lines->addWidget(editableName(phone.id, phone.name));
        lines->addWidget(small(lastSeen(phone.lastSeen, now)));
        row->addLayout(lines, 1);
        signIns(lines, row, phone.id);
        if (copiedFor == phone.id) lines->addWidget(small("Link copied: open it on the phone (valid for 10 minutes)"));
        auto* copy = button("Copy Link", ActionButton::Kind::control, "remote.copyLink." + qs(phone.id));
        // The link leads to the listener, so it can't be copied while that is stopped.
        copy->setEnabled(remote.running);
        copy->setToolTip("A link that pairs this phone's Home Screen app: open it on the phone, or paste it in its Pair "
                         "this phone screen");
        copy->onActivate = [this, id = phone.id] { remote_->copyLink(id); };
        row->addWidget(copy, 0, Qt::AlignVCenter);
        auto* revoke = button("Revoke…", ActionButton::Kind::control, "remote.revoke." + qs(phone.id));
        revoke->setDestructive(true);
        // Takes a copy of the whole phone, because the dialog needs both its name and its id after
        // this build's state is gone.
        revoke->onActivate = [this, phone] { confirmRevoke(phone); };
        row->addWidget(revoke, 0, Qt::AlignVCenter);
    }
    inner->addWidget(box);
}

void RemoteTab::guests(QVBoxLayout* inner, const Remote& remote) {
    inner->addWidget(header("Guests"));
    auto* box = new Box;
    box->setObjectName("remote.guests");
    // An unreported setting is shown as off, the narrower of the two.
    const bool browse = remote.guestsBrowseLibrary.value_or(false);
    box->row()->addWidget(
        switchBeside(titled("Guests can browse my library",
                            "Off: guests browse the catalog, and their own library once they sign in on their phone."),
                     {[browse] { return browse; }, [this](const bool& on) { remote_->setGuestsBrowseLibrary(on); }},
                     "Guests can browse my library", "remote.guestsBrowseLibrary"),
        1);
    if (remote.guests.empty())
        box->row()->addWidget(new InkLabel("No guests. A paired phone can invite them from its Music tab.", Theme::inkSecondary));
    for (const RemoteGuest& guest : remote.guests) {
        QBoxLayout* row = box->row();
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        lines->addWidget(editableName(guest.id, guest.name));
        lines->addWidget(small(settingsDetail(guest)));
        row->addLayout(lines, 1);
        signIns(lines, row, guest.id);
        auto* remove = button("Remove", ActionButton::Kind::control, "remote.removeGuest." + qs(guest.id));
        remove->setDestructive(true);
        // Takes effect at once; unlike a phone's Revoke there is no question first. The same goes
        // for the button that removes all guests.
        remove->onActivate = [this, id = guest.id] { remote_->removeGuest(id); };
        row->addWidget(remove, 0, Qt::AlignVCenter);
    }
    if (!remote.guests.empty()) {
        auto* all = button("Remove all guests", ActionButton::Kind::control, "remote.removeAllGuests");
        all->setDestructive(true);
        all->onActivate = [this] { remote_->removeAllGuests(); };
        QBoxLayout* row = box->row();
        row->addWidget(all);
        row->addStretch();
    }
    inner->addWidget(box);
    inner->addWidget(note("Guests join by scanning a paired phone's invite, for 12 hours."));
}

void RemoteTab::tidalRow(QBoxLayout* row, const OwnSignIn& tidal) {
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(new InkLabel("TIDAL"));
    // Whether there is an account decides the rest of the row: its lines of text, the wording of
    // the playlist notice, and Sign Out in place of Sign In.
    const auto account = tidal.account();
    if (account) {
        const std::vector<QString> texts = tidalAccountLines(*account);
        for (const QString& text : texts) {
            auto* line = selectable(small(text));
            line->setObjectName("remote.tidal.account");
            lines->addWidget(line);
        }
    }
    // Looked up apart from the account, so a problem shows in either state, signed in or not.
    if (auto problem = tidal.problem()) {
        auto* line = new ui::SeverityLabel(qs(*problem), ui::Severity::error, Theme::inkSecondary);
        line->setObjectName("remote.tidal.problem");
        lines->addWidget(line);
    }
    // Its songs start from a short-lived playlist in the account: the row says so before
    // the user signs in. TIDAL's web player has no window korvel could work, so no other
    // way is offered once signed in.
    auto* about = small(account ? "korvel starts songs through a short-lived \"korvel phone\" playlist in your account."
                                : "TIDAL plays in its web player in your browser on this computer. To start songs, korvel "
                                  "may add a short-lived \"korvel phone\" playlist to your account.");
    about->setObjectName("remote.tidal.about");
    about->setWordWrap(true);
    lines->addWidget(about);
    row->addLayout(lines, 1);
    if (account) {
        auto* out = button("Sign Out", ActionButton::Kind::control, "remote.tidal.signOut");
        // The function is copied out of `tidal`, which is a local of playFromPhones and gone when
        // the button is pressed. Sign In below does the same.
        out->onActivate = [signOut = tidal.signOut] { signOut(); };
        row->addWidget(out, 0, Qt::AlignVCenter);
        return;
    }
    // While a sign-in is under way the button is disabled and says so, which keeps a second one
    // from being started here.
    const bool busy = tidal.signingIn();
    auto* in = button(busy ? "Signing In…" : "Sign In to TIDAL…", ActionButton::Kind::control, "remote.tidal.signIn");
    in->setEnabled(!busy);
    in->onActivate = [signIn = tidal.signIn] { signIn(); };
    row->addWidget(in, 0, Qt::AlignVCenter);
}

// Apple Music on this computer is its catalogue for phones: set up in the music services
// file, checked against Apple, its songs played through TIDAL where TIDAL has them. The
// file not setting it up is a choice, said as how to make it; anything else that stops it
// is a warning.
//
// Set up there, its switch offers the catalogue to phones or withdraws it; the status line
// shows only while it is on.
void RemoteTab::appleRow(QBoxLayout* row, const std::optional<AppleForPhones>& apple) {
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(new InkLabel("Apple Music"));
    // The row ends in one of three ways: set up but off shows the title and the switch; set up and
    // on adds the status line; not set up or not known shows the status without a switch.
    const bool switchable = apple && apple->setUp;
    const bool on = remote_->streamingNow();
    auto addSwitch = [&] {
        row->addLayout(lines, 1);
        // The getter asks the store each time and doesn't use `on`, which was read when the row
        // was built.
        auto* toggle = new ui::OnOffSwitch({[this] { return remote_->streamingNow(); },
                                            [this](const bool& offered) { remote_->setStreaming(offered); }},
                                           false);
        toggle->setObjectName("remote.apple.streaming");
        toggle->setAccessibleName("Apple Music");
        row->addWidget(toggle, 0, Qt::AlignVCenter);
    };
    if (switchable && !on) return addSwitch();
    QWidget* status = nullptr;
    // No reason means the catalogue works. The storefront is then read without a check, so
    // settingsWhy has to return a reason whenever `apple` or its storefront is missing.
    if (const auto why = settingsWhy(apple); !why) {
        status = small("Phones browse its " + qs(*apple->storefront).toUpper() +
                       " catalogue. Its songs can't play on this computer: phones find them on TIDAL.");
    } else if (apple && !apple->setUp) {
        status = small(*why);
    } else {
        auto* warning = new ui::SeverityLabel(*why, ui::Severity::warning, Theme::inkSecondary);
        warning->setLines(0);
        status = warning;
    }
    status->setObjectName("remote.apple.status");
    // The status may be a plain label or a severity label; wrapping is set on those that are a
    // QLabel, and a failed cast is skipped.
    if (auto* label = qobject_cast<QLabel*>(status)) label->setWordWrap(true);
    lines->addWidget(status);
    if (switchable) return addSwitch();
    row->addLayout(lines, 1);
}

namespace {

// Under the Music Party box: what the feature is, then who plays it.
const char* const kMusicPartyNote = "Paired phones pick songs and this computer plays them. Music plays it, on this "
                                    "computer's Apple ID.";

}  // namespace

void RemoteTab::playFromPhones(QVBoxLayout* inner) {
    inner->addWidget(header("Music Party"));
    const auto settings = remote_->playbackSettingsNow();
    const auto tidal = remote_->tidalSignIn();
    const auto apple = remote_->appleMusic();
    // With none of the three known, the box would hold nothing but an Apple Music warning, so the
    // note stands alone.
    if (!settings && !tidal && !apple) {
        inner->addWidget(note(kMusicPartyNote));
        return;
    }
    auto* box = new Box;
    box->setObjectName("remote.musicParty");
    // Shown while nothing holds korveld's player stream too: phones are told nothing plays here.
    appleRow(box->row(), apple);
    // This computer's own library, while its catalogue is offered to phones.
    if (auto library = remote_->appleLibrarySignIn(); library && apple && apple->setUp && remote_->streamingNow())
        appleLibraryRow(box->row(), *library);
    if (tidal) tidalRow(box->row(), *tidal);
    // The two rules depend on the playback settings alone. While those are unknown the account
    // rows stay and the rules are left out.
    if (settings) {
        const bool protect = settings->protectPlaying, autoplay = settings->autoplay;
        box->row()->addWidget(
            switchBeside(titled("Protect playing", "A tap on a song while one plays asks first: Play now, Play next or Add "
                                                   "to queue. For every phone, guests too."),
                         {[protect] { return protect; }, [this](const bool& on) { remote_->setProtectPlaying(on); }},
                         "Protect playing", "remote.protectPlaying"),
            1);
        box->row()->addWidget(
            switchBeside(titled("Autoplay", "When the queue ends, let Apple Music or TIDAL keep playing (if Autoplay is on "
                                            "in that app). Off, korvel pauses it. For every phone."),
                         {[autoplay] { return autoplay; }, [this](const bool& on) { remote_->setAutoplay(on); }},
                         "Autoplay", "remote.autoplay"),
            1);
    }
    inner->addWidget(box);
    inner->addWidget(note(kMusicPartyNote));
}

void RemoteTab::advanced(QVBoxLayout* inner, const Remote& remote) {
    // Kept in the drafts, so a rebuild doesn't fold the part up while the user works in it. While
    // it is closed, none of the rows below are created.
    const bool open = drafts_.advancedOpen.get();
    auto* disclosure = new Disclosure(open);
    disclosure->onActivate = [this] { drafts_.advancedOpen.set(!drafts_.advancedOpen.peek()); };
    inner->addWidget(disclosure);
    if (!open) return;
    auto* box = new Box;
    Form form(Layout::keyWidth, false, Layout::width - 56 - 24);
    // Guest access.
    QVBoxLayout* access = form.row("Guest access", "remote.guestAccess");
    const GuestAccess current = remote.guestAccess;
    auto* picker = ui::popUpPicker<GuestAccess>(
        "Guest access", {[current] { return current; }, [this](const GuestAccess& a) { remote_->setGuestAccess(a); }},
        {{GuestAccess::ask, "Ask every time"}, {GuestAccess::music, settingsText(GuestLevel::music)},
         {GuestAccess::musicControls, settingsText(GuestLevel::musicControls)}, {GuestAccess::full, settingsText(GuestLevel::full)}});
    picker->setObjectName("remote.guestAccess.picker");
    picker->setFixedWidth(194);
    access->addWidget(picker);
    // Describes the access now in force. It changes after a pick because the new setting brings a
    // rebuild.
    access->addWidget(note(settingsAllows(current)));
    // Which address the pairing code shows.
    if (remote.urlBase && remote.fallback && remote.fallback->running && remote.fallback->urlBase) {
        // Offered when both addresses exist. With one alone, pairing() takes that one and there is
        // nothing to choose.
        QVBoxLayout* address = form.row("Address");
        auto* choice = ui::Segments::over<bool>(
            {[this] { return drafts_.unencryptedQR.peek(); }, [this](const bool& plain) { drafts_.unencryptedQR.set(plain); }},
            {{false, "HTTPS"}, {true, "Unencrypted"}});
        choice->setObjectName("remote.address");
        choice->setAccessibleName("Address");
        address->addWidget(choice, 0, Qt::AlignLeft);
    }
    if (const auto& https = remote.https) {
        QVBoxLayout* state = form.row("HTTPS", "remote.https");
        using S = RemoteHttps::State;
        // The text comes from the state, and the state also sets how loud it is: retrying is a
        // warning; expired, no key or a failed listener is an error; the rest is plain text. A
        // stored error message is added below whatever the state.
        const QString text = settingsText(https->state);
        if (https->state == S::retrying)
            state->addWidget(new ui::SeverityLabel(text, ui::Severity::warning, Theme::inkSecondary));
        else if (https->state == S::expired || https->state == S::keyUnavailable || https->state == S::listenerFailed)
            state->addWidget(new ui::SeverityLabel(text, ui::Severity::error, Theme::inkSecondary));
        else
            state->addWidget(new InkLabel(text, Theme::inkSecondary));
        if (https->error) state->addWidget(note(qs(*https->error), ui::Severity::error));
        if (https->state == S::updatingAddress)
            state->addWidget(note("Phones may still find the old address for up to 5 minutes while DNS catches up."));
        if (https->hostname) form.row("Name")->addWidget(selectable(new InkLabel(qs(*https->hostname))));
        // The time is in seconds since the epoch and is shown as a date in this computer's time
        // zone, so near midnight it can differ by a day from the date in UTC.
        if (https->certificateExpiresAt)
            form.row("Certificate expires")
                ->addWidget(new InkLabel(QLocale().toString(QDateTime::fromSecsSinceEpoch(*https->certificateExpiresAt).date(),
                                                            "d MMM yyyy")));
        // Shows the time of day without a date.
        if (https->nextRetryAt)
            form.row("Next try")
                ->addWidget(new InkLabel(QLocale().toString(QDateTime::fromSecsSinceEpoch(*https->nextRetryAt).time(),
                                                            QLocale::ShortFormat)));
    }
    // The network the listener binds to: offered when there is a choice to make.
    if (remote.lan && (remote.lan->interfaces.size() > 1 || remote.lan->interface)) {
        // A network already picked keeps the row even when it is the last interface left;
        // otherwise the pick could no longer be changed here.
        QVBoxLayout* network = form.row("Network", "remote.network");
        const auto choices = settingsChoices(*remote.lan);
        const std::optional<std::string> chosen = remote.lan->interface;
        auto* lan = ui::popUpPicker<std::optional<std::string>>(
            "Network",
            {[chosen] { return chosen; }, [this](const std::optional<std::string>& name) { remote_->setRemoteInterface(name); }},
            choices);
        lan->setObjectName("remote.network.picker");
        lan->setFixedWidth(194);
        network->addWidget(lan);
    }
    if (remote.https && remote.fallback) {
        QVBoxLayout* fallback = form.row("Fallback");
        const bool on = remote.fallback->enabled;
        auto* tick = new ui::TickBox({[on] { return on; },
                                      [this](const bool& want) {
                                          // Turning the fallback on asks first, and the dialog
                                          // sends the command. Turning it off needs no question
                                          // and is sent directly.
                                          if (want) confirmFallback();
                                          else remote_->setRemoteFallback(false);
                                      }},
                                     "Use unencrypted LAN fallback");
        tick->setObjectName("remote.fallback");
        fallback->addWidget(tick, 0, Qt::AlignLeft);
        fallback->addWidget(note("Plain HTTP by IP, for networks that block the secure address."));
        // The fallback's error is shown while it is enabled; once it is off, an old error no
        // longer matters to the user.
        if (on && remote.fallback->error) fallback->addWidget(note(qs(*remote.fallback->error), ui::Severity::error));
    }
    form.row("Wi-Fi")->addWidget(new InkLabel("Phones must be on the same network as this computer. The first time, the "
                                              "firewall may need to let in connections for “zov”, korvel's sound engine."));
    box->row()->addWidget(form.widget());
    inner->addWidget(box);
}

// Shows the question and returns at once; the command is sent from the confirm button's callback.
void RemoteTab::confirmRevoke(const RemotePhone& phone) {
    // sheet() fills this pointer in, so nothing can be added before that call.
    QVBoxLayout* column = nullptr;
    QDialog* dialog = sheet(this, revokeTitle(phone.name), column);
    column->addSpacing(static_cast<int>(Theme::Space::item));
    column->addWidget(new InkLabel("It can no longer change anything here. To use it again, pair it again."));
    QBoxLayout* row = sheetButtons(column);
    auto* cancel = button("Cancel", ActionButton::Kind::outline, "remote.revoke.cancel", 34);
    auto* confirm = button("Revoke", ActionButton::Kind::control, "remote.revoke.confirm", 34);
    confirm->setDestructive(true);
    cancel->onActivate = [dialog] { dialog->reject(); };
    // Holds its own copies of the view and the id, and checks the view when pressed, because the
    // store may have gone while the question was open.
    confirm->onActivate = [dialog, remote = remote_, id = phone.id] {
        dialog->accept();
        if (remote.live()) remote->revoke(id);
    };
    row->addWidget(cancel);
    row->addWidget(confirm);
    // Cancel has the focus, so a stray Return or Space doesn't revoke the phone.
    cancel->setFocus();
    dialog->show();
}

// The one way this tab turns the fallback on. Cancel sends nothing, so the stored setting stays as
// it was.
void RemoteTab::confirmFallback() {
    QVBoxLayout* column = nullptr;
    QDialog* dialog = sheet(this, "Use unencrypted LAN fallback?", column);
    column->addSpacing(static_cast<int>(Theme::Space::item));
    column->addWidget(new InkLabel("Phones connect over plain HTTP by IP address. Anyone on this network can see and replay "
                                   "their cookies. Phones pair again for it, at its own address."));
    QBoxLayout* row = sheetButtons(column);
    auto* cancel = button("Cancel", ActionButton::Kind::outline, "remote.fallback.cancel", 34);
    auto* confirm = button("Use Unencrypted Fallback", ActionButton::Kind::control, "remote.fallback.confirm", 34);
    confirm->setDestructive(true);
    cancel->onActivate = [dialog] { dialog->reject(); };
    confirm->onActivate = [dialog, remote = remote_] {
        dialog->accept();
        if (remote.live()) remote->setRemoteFallback(true);
    };
    row->addWidget(cancel);
    row->addWidget(confirm);
    // The harmless answer has the focus here too.
    cancel->setFocus();
    dialog->show();
}

// Runs from a timer, so it checks everything again: the flag may have been cleared and the small
// code may have gone since the call was queued. Calling it twice does no harm.
void RemoteTab::followGrown() {
    if (!drafts_.qrGrown.peek()) return;
    // Without a small code there is no place to grow from and no link to show, so the flag is
    // taken back, which leads the binding to dropGrown.
    if (!small_) {
        drafts_.qrGrown.set(false);
        return;
    }
    if (grown_) return;
    // The store holds the text while the enlarged code shows; the code is drawn from it.
    remote_->setPictureQRText(small_->url());
    // Made after the text is stored, because the text is read back from there. If none comes back,
    // the empty string gives no image, and the overlay just dims the window until it is clicked.
    // Its callback clears the flag and nothing more; the binding then removes the overlay.
    grown_ = new GrownQR(window(), *small_, remote_->pictureQRTextNow().value_or(""),
                         [this] { drafts_.qrGrown.set(false); });
    // Repainted so that it goes blank now that the grown code stands in for it.
    small_->update();
}

}  // namespace

QWidget* remoteTab(TabContext& context) {
    auto* tab = new RemoteTab(context);
    ui::PopUpListHost::install(tab);
    return tab;
}

}  // namespace korvel::app::settings
