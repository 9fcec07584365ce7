// The General and About tabs.
#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/diagnostics/diagnostics_export.h"
#include "app/runtime/task.h"
#include "app/store/notifications.h"
#include "app/system/open_at_login.h"
#include "app/support/build_info.h"
#include "app/updates/updates.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/legal/legal_windows.h"
#include "app/ui/menu_bar/brand.h"
#include "app/ui/panel/accessibility_button.h"
#include "app/ui/menu_bar/status_item.h"
#include "app/ui/settings/export_diagnostics.h"
#include "app/ui/settings/open_at_login_toggle.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_window.h"

namespace korvel::app::settings {

void addMessageLine(QVBoxLayout* column, SettingsSource& source, bool notices);

namespace Theme = ui::Theme;
using ui::ActionButton;

namespace {

// Runs `shown` each time the watched widget shows: as its window opens or comes back, and
// as its tab is picked.
class OnShow final : public QObject {
public:
    // The watched widget is also the parent, so the filter is deleted with it and the caller
    // needn't keep the pointer.
    OnShow(QWidget* watched, std::function<void()> shown) : QObject(watched), shown_(std::move(shown)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) shown_();
        // False lets the event go on to the widget; the filter only listens.
        return false;
    }

private:
    std::function<void()> shown_;
};

template <class T>
ui::Segments* segments(std::function<T()> get, std::function<void(T)> set, std::vector<std::pair<T, QString>> options,
                       const QString& id) {
    // The inner lambda fits a setter that takes its value by copy to a binding that passes a const
    // reference. get is handed on as it is, so a form that should redraw on a change has to read
    // the observed value itself while it's built, as generalLooks does.
    auto* made = ui::Segments::over<T>({get, [set](const T& v) { set(v); }}, std::move(options));
    made->setObjectName(id);
    return made;
}

// Which notifications korvel may post: one tick box per kind, ticked only while the
// desktop allows notifications and the kind's switch is on. The desktops offer no page of
// their settings for one program's notifications that a link could open, so a refusal is
// told in words with no button.
void notificationsRow(QVBoxLayout* row, const std::shared_ptr<Notifications>& notes,
                      const std::shared_ptr<Observed<int>>& permission) {
    (void)permission->get();
    // The counter read above has no meaning of its own: raising it redraws the form, and known is
    // asked again. Until an answer is in, known is empty, which counts as neither denied nor
    // allowed: no warning shows, and the boxes can be clicked but are unticked.
    const std::optional<NotificationPermission> known = notes->known();
    const bool denied = known == NotificationPermission::denied;
    const bool allowed = known == NotificationPermission::authorized || known == NotificationPermission::provisional ||
                         known == NotificationPermission::ephemeral;
    if (denied)
        row->addWidget(note("The desktop has turned off notifications for korvel. Turn them back on in its notification "
                            "settings.",
                            ui::Severity::warning));
    // The order here is the order on the tab. The last string of each entry is the box's object
    // name.
    static const std::tuple<NotificationKind, const char*, const char*, const char*> kinds[] = {
        {NotificationKind::problem, "Problems", "When the sound clips.", "general.notifications.problem"},
        {NotificationKind::device, "New devices", "Ask to set up new headphones and DACs.", "general.notifications.device"},
        {NotificationKind::reminder, "Reminders", "When the EQ has been off for a day.", "general.notifications.reminder"}};
    for (const auto& [kind, title, sentence, id] : kinds) {
        // allowed is a copy taken when the row is built, so a change of permission reaches the box
        // only through a redraw. With a kind switched on but the permission denied, the box shows
        // unticked and disabled, and the kind's own switch is left as it was.
        auto* tick = new ui::TickBox({[notes, kind, allowed] { return allowed && notes->on(kind); },
                                      [notes, kind, permission](const bool& on) {
                                          // The kind's switch is stored before the counter goes
                                          // up, because the redraw reads it back through on.
                                          // Ticking a box also calls allow; unticking one doesn't.
                                          // peek reads the counter without following it.
                                          notes->set(kind, on);
                                          if (on) notes->allow();
                                          permission->set(permission->peek() + 1);
                                      }},
                                     title);
        tick->setObjectName(id);
        tick->setEnabled(!denied);
        row->addWidget(tick, 0, Qt::AlignLeft);
        row->addWidget(note(sentence));
    }
}

// Whether the volume keys reach korvel's own volume from every window: "On" while korvel
// holds them on the whole desktop; else why not, and a new try when another program held
// them (it may have let them go since).
void volumeKeysRow(QVBoxLayout* row, SettingsSource& source) {
    // The cases run from the best to the last resort and each one returns, so a later case can
    // count on the earlier ones being false. The live check comes first, which lets the cases
    // below use source.app without asking again.
    if (!source.app.live() || source.app->keysTrustedNow()) {
        auto* on = new InkLabel("On", Theme::inkSecondary);
        on->setObjectName("general.volumeKeys.on");
        row->addWidget(on);
        row->addWidget(note("The volume keys move korvel's volume while it's in effect."));
        return;
    }
    if (!source.app->keysTakeable()) {
        row->addWidget(note("This desktop doesn't let programs take the volume keys, so they move korvel's volume "
                            "only while a korvel window is in front."));
        return;
    }
    // The desktop's portal approves the keys itself: nobody else holds them, korvel asks.
    if (source.app->keysApprovable()) {
        // The button and the note under it get the same ask, so their words agree: the settings
        // wording once the keys have been asked for, the desktop wording before.
        const AccessibilityAsk ask = source.app->keysAsked() ? AccessibilityAsk::settings : AccessibilityAsk::desktop;
        auto* asking = new AccessibilityButton(
            [&source] {
                if (source.app.live()) source.app->followKeys();
            },
            AccessibilityButton::Style::settings);
        asking->setAsk(ask);
        asking->setObjectName("general.volumeKeys.ask");
        row->addWidget(asking, 0, Qt::AlignLeft);
        row->addWidget(note(QString::fromStdString(AccessibilityAskWords::keysNote(ask))));
        return;
    }
    auto* again = button("Try Again", ActionButton::Kind::control, "general.volumeKeys.retry");
    // A click comes long after the row was built, so live is checked again here. source is held by
    // reference and has to outlive the tab.
    again->onActivate = [&source] {
        if (source.app.live()) source.app->followKeys();
    };
    row->addWidget(again, 0, Qt::AlignLeft);
    row->addWidget(note("Another program holds the volume keys, so they move korvel's volume only while a korvel "
                        "window is in front. Once that program lets them go, try again."));
}

// Runs `read`, then takes it off the tab's pending reads; a read cancelled with its tab
// goes off them with its frame.
Task<void> answered(Task<void> read, PendingReads::Read pending) {
    // Both parameters are taken by value, so the coroutine's frame owns them while it's suspended;
    // references to the caller's temporaries would dangle by then. done is reached only when the
    // read ends normally.
    co_await std::move(read);
    pending.done();
}

// What went wrong with the music history, as the General tab says it.
QString historyProblem(SeenProblem problem) {
    // The switch has no default, so a compiler that checks enum switches can point out a problem
    // added later without its sentence.
    switch (problem) {
    case SeenProblem::setAside:
        return "korvel couldn't read your music history, so it set the file aside and started a new one.";
    case SeenProblem::unreadable:
        return "korvel couldn't read your music history, so it stopped adding to it. Forget it to start a new one.";
    case SeenProblem::forgetFailed: return "korvel couldn't forget your music history. Try again.";
    }
    // Reached only by a value with no case above; the caller would then show an empty note.
    return {};
}

// Asks before the music history goes; the tab shows how it went.
void confirmForgetting(QWidget* over, const std::shared_ptr<SeenMusic>& history) {
    // sheet fills this in; the text and the row of buttons are then added to it in the order
    // they're seen.
    QVBoxLayout* column = nullptr;
    QDialog* dialog = sheet(over, "Forget music history?", column);
    column->addWidget(new InkLabel("The list of music you played empties. Your auto presets stay."));
    QBoxLayout* row = sheetButtons(column);
    auto* cancel = button("Cancel", ActionButton::Kind::outline, "general.forgetMusic.cancel", 34);
    auto* confirm = button("Forget", ActionButton::Kind::control, "general.forgetMusic.confirm", 34);
    confirm->setDestructive(true);
    // The plain pointer is enough: the button is a child of the dialog, so its callback can't
    // outlive it.
    cancel->onActivate = [dialog] { dialog->reject(); };
    // history is held as a shared pointer, so it stays alive while the sheet is open even if the
    // tab behind it is redrawn. accept only puts the dialog's deletion off to the event loop, so
    // the captures are still there for the line after it.
    confirm->onActivate = [dialog, history] {
        dialog->accept();
        history->forget({});
    };
    row->addWidget(cancel);
    row->addWidget(confirm);
    // The focus starts on Cancel, so a key pressed without looking doesn't land on the button that
    // forgets.
    cancel->setFocus();
    // show doesn't wait for an answer: this function returns while the sheet is open, and what
    // follows happens in the two callbacks.
    dialog->show();
}

// Opening at login.
void generalStartUp(Form& form) {
    QVBoxLayout* startUp = form.row("Start-up:");
    OpenAtLogin& login = OpenAtLogin::shared();
    // Read with get while the form is built, so a refreshed status redraws the note below.
    const ServiceStatus status = login.status.get();
    auto* atLogin = new OpenAtLoginToggle(login);
    atLogin->setObjectName("general.openAtLogin");
    startUp->addWidget(atLogin, 0, Qt::AlignLeft);
    // A missing approval is told first, whatever the tray does, because until it's given the
    // promise of the other two sentences doesn't hold.
    startUp->addWidget(note(status == ServiceStatus::requiresApproval
                                ? "The desktop won't open korvel at login until you allow it in its start-up settings."
                                : StatusItem::trayShown()
                                      ? "When this is on, korvel opens in the tray when you log in, so your EQ is on "
                                        "from the start."
                                      : "When this is on, korvel opens when you log in, so your EQ is on from the start."));
}

// The volume's mode and, while korvel's own volume is in effect, its keys.
void generalVolume(Form& form, SettingsSource& source) {
    QVBoxLayout* volume = form.row("Volume:");
    // With no live output the options are a default Advanced, and a volume that isn't set counts
    // as automatic. The picker below gets a copy of the result, so a new mode shows once the form
    // is built again.
    const VolumeMode mode = (source.sound.output.live() ? source.sound.output->options() : Advanced{}).volume.value_or(VolumeMode::automatic);
    auto* modes = ui::popUpPicker<VolumeMode>(
        "Volume", {[mode] { return mode; }, [&source](const VolumeMode& m) {
            if (source.sound.output.live()) source.sound.output->setVolumeMode(m);
        }},
        {{VolumeMode::automatic, "Auto"}, {VolumeMode::hardware, "Device"}, {VolumeMode::software, "korvel"}});
    modes->setObjectName("general.volume");
    modes->setFixedWidth(Layout::popUpWidth);
    volume->addWidget(modes, 0, Qt::AlignLeft);
    volume->addWidget(note("Auto uses the output device's own volume when it has one korvel can set, else korvel's."));
    // Volume keys: a row only while korvel's own volume is in effect.
    const std::optional<Volume> level = source.volume.live() ? source.volume->shownVolume() : std::nullopt;
    // form.row is called inside the condition, so with no level, or with the device's own volume
    // in use, not even the label Volume keys: appears.
    if (level && level->software) volumeKeysRow(form.row("Volume keys:"), source);
}

// The appearance and the graph's colours.
void generalLooks(Form& form, const HeldView<SettingsChoicesView>& choices) {
    using Appearance = SettingsSource::Appearance;
    using Colours = SettingsSource::GraphColours;
    QVBoxLayout* appearance = form.row("Appearance:");
    // This lambda is used twice: the call right after it reads the choice while the form is built,
    // so that a change redraws the form, and segments keeps it as its getter. Once the view is
    // gone it gives a default Appearance.
    auto appearanceNow = [choices] { return choices.live() ? choices->appearanceNow() : Appearance{}; };
    (void)appearanceNow();
    appearance->addWidget(segments<Appearance>(appearanceNow,
                                               [choices](Appearance chosen) {
                                                   if (choices.live()) choices->chooseAppearance(chosen);
                                               },
                                               {{Appearance::system, "Match System"}, {Appearance::light, "Light"},
                                                {Appearance::dark, "Dark"}},
                                               "general.appearance"),
                          0, Qt::AlignLeft);
    appearance->addWidget(note("Match System follows the desktop's light or dark style as it changes."));
    QVBoxLayout* colours = form.row("Graph colours:");
    // Read and dropped for the same reason as the appearance above: the form has to follow the
    // colours while it's built.
    if (choices.live()) (void)choices->graphColoursNow();
    colours->addWidget(segments<Colours>([choices] { return choices.live() ? choices->graphColoursNow() : Colours{}; },
                                         [choices](Colours c) {
                                             // A click on the colours already chosen is let
                                             // through as no change. live is tested first, since
                                             // the view may have gone since the row was built.
                                             if (choices.live() && c != choices->graphColoursNow())
                                                 choices->chooseGraphColours(c);
                                         },
                                         {{Colours::perBand, "A colour per band"}, {Colours::one, "One colour"}},
                                         "general.graphColours"),
                       0, Qt::AlignLeft);
    colours->addWidget(note("A colour per band gives each band its own colour, and fills the curve green where it "
                            "boosts and red where it cuts. One colour draws the curve and its bands in the korvel accent."));
}

void generalPrivacy(Form& form, SettingsSource& source, const std::shared_ptr<Defaults>& defaults) {
    QVBoxLayout* privacy = form.row("Privacy:");
    // A choice never made reads as true, so the box starts ticked. defaults is shared with both
    // callbacks, which keeps it alive as long as the box.
    auto* share = new ui::TickBox({[defaults] { return defaults->boolean("analytics").value_or(true); },
                                   [&source, defaults](const bool& on) {
                                       // A live app takes the change through setSharing. Without
                                       // one it's written straight to the key that the getter
                                       // reads, so the box still keeps the choice.
                                       if (source.app.live())
                                           source.app->setSharing(on);
                                       else
                                           defaults->set("analytics", on);
                                   }},
                                  "Share usage data");
    share->setObjectName("general.analytics");
    privacy->addWidget(share, 0, Qt::AlignLeft);
    privacy->addWidget(note("Which features you use and which errors you run into, so we know what to fix and build "
                            "next. Never your audio, device or preset names, headphone searches, codes or email. "
                            "Linked to your korvel account while you're signed in. Turning this off sends one last "
                            "note that sharing was turned off."));
}

void generalTips(Form& form, const HeldView<SettingsChoicesView>& choices) {
    QVBoxLayout* tips = form.row("Tips:");
    auto* again = button("Show tips again", ActionButton::Kind::control, "general.tips");
    // choices is captured by value and tested at the click, so the button does nothing once the
    // view has gone.
    again->onActivate = [choices] {
        if (choices.live()) choices->showTipsAgain();
    };
    tips->addWidget(again, 0, Qt::AlignLeft);
    tips->addWidget(note("Brings back the one-time tips. Tips about your sound always show."));
}

// What korvel keeps of the music played, and its forgetting.
void generalHistory(Form& form, SettingsSource& source) {
    // With no live app, or an app that gives no history, the whole row is left out, label
    // included.
    if (std::shared_ptr<SeenMusic> history = source.app.live() ? source.app->seenMusic() : nullptr) {
        QVBoxLayout* music = form.row("Music history:");
        (void)history->rows.get();
        (void)history->onDisk.get();
        // rows and onDisk are read above only to be followed. When either changes, the form is
        // built again and canForget below is asked afresh; problem is followed in the same way, so
        // a failed forgetting brings up its note.
        const std::optional<SeenProblem> problem = history->problem.get();
        auto* forget = button("Forget music history…", ActionButton::Kind::control, "general.forgetMusic");
        forget->setDestructive(true);
        forget->setEnabled(history->canForget());
        // The window is looked up at the click, because the button isn't in one yet while the form
        // is built. The button owns this callback, so its own pointer is valid whenever the
        // callback runs.
        forget->onActivate = [forget, history] { confirmForgetting(forget->window(), history); };
        music->addWidget(forget, 0, Qt::AlignLeft);
        if (problem) music->addWidget(note(historyProblem(*problem), ui::Severity::error));
        music->addWidget(note("Music you played with korvel running, so you can give it an auto preset when it's not "
                              "playing. Kept on this computer only."));
    }
}

void generalForm(QVBoxLayout* inner, SettingsSource& source, const std::shared_ptr<Observed<int>>& permission,
                 const std::shared_ptr<Defaults>& defaults) {
    // Form only builds: it doesn't own its widget, which lives on in inner after this function
    // ends. The order of the calls below is the order of the rows.
    Form form(Layout::labelWidth, true);
    generalStartUp(form);
    // Notifications.
    if (auto notes = source.app.live() ? source.app->notificationsNow() : nullptr)
        notificationsRow(form.row("Notifications:"), notes, permission);
    generalVolume(form, source);
    const HeldView<SettingsChoicesView> choices = source.choices;
    generalLooks(form, choices);
    generalPrivacy(form, source, defaults);
    generalTips(form, choices);
    generalHistory(form, source);
    inner->addWidget(form.widget());
    addMessageLine(inner, source, false);
}

}  // namespace

// Splits the tab's work in two. What should happen once per tab, such as starting the reads and
// watching for the tab to show, is done here; what follows the state goes through rebuilt into
// generalForm, which makes the rows anew at each redraw. Reads started in generalForm would start
// again with each redraw, and their answers could set off the next one.
QWidget* generalTab(TabContext& context) {
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    SettingsSource& source = context.source;
    // The login item's status is read again each time the tab comes, so a change made in
    // the desktop's own settings shows.
    auto reading = std::make_shared<Job>(
        spawn(context.main, answered(OpenAtLogin::shared().refresh(), context.reads.start("the login item's status"))));
    // The connection's lambda shares the job, which keeps it for as long as the tab lives and
    // cancels a read still running when the tab goes.
    QObject::connect(tab, &QObject::destroyed, [reading] { reading->cancel(); });
    // Whether the volume keys are korvel's is looked at again each time the tab shows: the
    // program that held them may have let them go, or the desktop's approval changed.
    new OnShow(tab, [&source] {
        if (source.app.live()) source.app->recheckKeys();
    });
    // The desktop's notification permission is read as the tab comes; its answer redraws.
    auto permission = std::make_shared<Observed<int>>(0);
    if (auto notes = source.app.live() ? source.app->notificationsNow() : nullptr)
        notes->status([permission, asked = context.reads.start("the notification permission")](NotificationPermission) mutable {
            permission->set(permission->peek() + 1);
            asked.done();
        });
    // permission and defaults are shared with the builder, but source is only referred to, so it
    // has to outlive the tab. permission is made outside the builder so that its count survives
    // the redraws it causes.
    column->addWidget(rebuilt(context.main, [&source, permission, defaults = context.defaults](QVBoxLayout* inner) {
        generalForm(inner, source, permission, defaults);
    }));
    ui::PopUpListHost::install(tab);
    return tab;
}

// Built once and not wrapped in rebuilt, unlike the General tab: the choice of wordmark, the
// enabled states and the texts are those of the moment the tab is made. What the buttons do is
// looked up when they're clicked.
QWidget* aboutTab(TabContext& context) {
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    column->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    const auto& wordmark = ui::Appearances::of(tab) == ui::Appearance::dark ? Brand::wordmarkDark() : Brand::wordmarkLight();
    // Without a wordmark the spacing around it is left out too, so the version moves up to the
    // top.
    if (wordmark) {
        auto* mark = new QLabel;
        mark->setPixmap(QPixmap::fromImage(wordmark->scaledToHeight(Layout::wordmarkHeight, Qt::SmoothTransformation)));
        mark->setAccessibleName("korvel");
        column->addSpacing(static_cast<int>(Theme::Space::tight));
        column->addWidget(mark, 0, Qt::AlignHCenter);
        column->addSpacing(12);
    }
    // "Version 1.2" and, apart from it, the build in monospaced muted letters; both can be
    // selected and copied.
    QString version = QCoreApplication::applicationVersion();
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(static_cast<int>(Theme::Space::tight));
    // An application with no version set shows as "Version ?" and not as a label that breaks off.
    auto* named = new InkLabel("Version " + (version.isEmpty() ? QString("?") : version));
    named->setObjectName("about.version");
    auto* build = new InkLabel("(" + QString::fromStdString(appBuildID()) + ")", Theme::inkSecondary);
    build->setObjectName("about.build");
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes in a size of its own, so it takes over the size InkLabel set.
    // This needs a font sized in pixels, as pixelSize gives -1 for one sized in points.
    mono.setPixelSize(build->font().pixelSize());
    build->setFont(mono);
    // InkLabel turns text interaction off and wrapping on for itself, so both are set the other
    // way here. Unwrapped, each part stays on one line and InkLabel's resizeEvent leaves its
    // minimum height alone.
    for (InkLabel* part : {named, build}) {
        part->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        part->setWordWrap(false);
        line->addWidget(part, 0, Qt::AlignVCenter);
    }
    column->addLayout(line);
    // addLayout takes no alignment, so it's set afterwards. The order matters: setAlignment finds
    // the line only once it's in the column. The buttons' row below is handled the same way.
    column->setAlignment(line, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* buttons = actions();
    std::shared_ptr<Updating> updates = context.source.app.live() ? context.source.app->updates() : nullptr;
    // updates is null without a live app. available is then false, and the test further down stops
    // at it before it would call canCheck on a null pointer.
    const bool available = updates && updates->available();
    auto* check = new ActionButton(ActionButton::Kind::control, "Check for Updates…", Layout::buttonHeight);
    check->setObjectName("about.checkForUpdates");
    check->setEnabled(available && updates->canCheck());
    check->onActivate = [updates] {
        if (updates) updates->checkNow();
    };
    auto* legal = new ActionButton(ActionButton::Kind::control, "Third-Party Notices…", Layout::buttonHeight);
    legal->setObjectName("about.legal");
    legal->setEnabled(LegalWindows::notices().has_value());
    legal->onActivate = [] {
        // The notices are asked for again at the click, and nothing opens if there are none by
        // then.
        if (auto text = LegalWindows::notices()) LegalWindows::show("Third-Party Notices", *text);
    };
    auto* diagnostics = new ExportDiagnosticsButton(DiagnosticsExport::shared(), context.main, Layout::buttonHeight);
    diagnostics->setObjectName("about.diagnostics");
    buttons->addWidget(check);
    buttons->addWidget(legal);
    buttons->addWidget(diagnostics);
    column->addLayout(buttons);
    column->setAlignment(buttons, Qt::AlignHCenter);
    column->addSpacing(16);
    // The tick box shows the choice made here while the tab lives, else the updater's.
    auto chosen = std::make_shared<std::optional<bool>>();
    // chosen has three states: empty, on and off. While it's empty the updater's own setting
    // shows, or off without an updater. Once the user unticks the box it holds false, and the box
    // stays unticked whatever automaticChecks says afterwards.
    auto* automatic = new ui::TickBox({[updates, chosen] { return chosen->value_or(updates && updates->automaticChecks()); },
                                       [updates, chosen](const bool& on) {
                                           *chosen = on;
                                           // The choice is noted in chosen first, so the box shows
                                           // it even when there's no updater to pass it on to.
                                           if (updates) updates->setAutomaticChecks(on);
                                       }},
                                      "Check for updates automatically");
    automatic->setObjectName("about.automatic");
    automatic->setEnabled(available);
    column->addWidget(automatic, 0, Qt::AlignHCenter);
    column->addSpacing(static_cast<int>(Theme::Space::tight));
    // No live app, no updater, and an updater that isn't available all come out as the same second
    // sentence, with the button and the tick box above disabled to match.
    auto* sentence = new InkLabel(available ? "korvel looks for a new version once a day. Nothing installs until you choose to."
                                            : "This build doesn't update itself.",
                                  Theme::inkSecondary, Theme::TextSize::small);
    sentence->setObjectName("about.updatesNote");
    sentence->setAlignment(Qt::AlignHCenter);
    // Wrapping is InkLabel's default; turned off, the sentence keeps to one centred line.
    sentence->setWordWrap(false);
    column->addWidget(sentence, 0, Qt::AlignHCenter);
    return tab;
}

}  // namespace korvel::app::settings
