// The menu bar's panel: made once the application has launched, with its menu and
// its icon following the store, and opened once its icon has a place on screen.
#include "app/desktop/app_delegate.h"

#include <QFontMetricsF>
#include <QMenu>

#include "app/desktop/font_warm_up.h"
#include "app/diagnostics/app_log.h"
#include "app/diagnostics/diagnostics_export.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/eq_store.h"
#include "app/store/sources/panel_source.h"
#include "app/store/tips/tips.h"
#include "app/support/log.h"
#include "app/ui/export_preset/export_panel.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/menu_bar/brand.h"
#include "app/ui/menu_bar/output_devices.h"
#include "app/ui/menu_bar/preset_name_dialog.h"
#include "app/ui/panel/content_view.h"
#include "app/ui/windowing/app_windows.h"
#include "app/ui/windowing/binding.h"
#include "app/updates/updates.h"

namespace korvel::app {

using namespace std::chrono_literals;

void AppDelegate::makePanel() {
    if (panel || !launched) return;
    PanelSource source = store().panelSource();
    source.chooseImportFile = life_.weak([this] { chooseImportFile(store()); });
    panel = statusPanel(source, main_, menuHooks(), makeItem());
    followEnabled();
}

namespace {

// The weights of the panel's text, and its size.
const std::vector<QFont::Weight> kPanelWeights{QFont::Normal, QFont::Medium, QFont::DemiBold};
constexpr double kPanelTextSize = 13;

}  // namespace

// The panel is made at launch, but not in the launch's own stretch of the main thread:
// the first use of the system's fonts (reading the font configuration, listing the fonts,
// opening the faces) is done on a thread of its own; then the main thread opens each
// weight's face, from files already read, on a turn of its own, and makes the panel's
// widgets on the turn after, so that none of them holds the main thread long while what
// waits on it (a click, an answer) waits.
void AppDelegate::makePanelSoon() {
    std::vector<std::function<QFont()>> fonts;
    for (const QFont::Weight weight : kPanelWeights) fonts.emplace_back([weight] { return ui::Theme::font(kPanelTextSize, weight); });
    // The graph names its regions in condensed type, a face of its own.
    fonts.emplace_back([] {
        QFont condensed = ui::Theme::font(kPanelTextSize);
        condensed.setStretch(QFont::Condensed);
        return condensed;
    });
    warmFonts(std::move(fonts), main_.door(), life_.weak([this] { nextPanelTurn(0); }));
}

void AppDelegate::nextPanelTurn(std::size_t weight) {
    main_.post(life_.weak([this, weight] {
        if (panel) return;
        if (weight == kPanelWeights.size()) return makePanel();
        (void)QFontMetricsF(ui::Theme::font(kPanelTextSize, kPanelWeights[weight])).height();
        nextPanelTurn(weight + 1);
    }));
}

std::function<OutputDevices&()> AppDelegate::outputDevices() {
    // The session's audio server is reached on first use (the menu's, or the usage
    // snapshot's look at the output's transport), then kept.
    if (!outputDevices_) outputDevices_ = OutputDevices::lazy();
    return outputDevices_;
}

StatusMenu::Hooks AppDelegate::menuHooks() {
    StatusMenu::Hooks hooks;
    OutputDevices::hook(hooks, outputDevices());
    hooks.measureRoom = life_.weak([this] { measureRoom(); });
    hooks.exportDiagnostics = life_.weak([this] { DiagnosticsExport::shared().start(main_); });
    hooks.quit = life_.weak([this] { terminate(); });
    hooks.showTipsAgain = life_.weak([this] { store().windows.showTipsAgain(); });
    // The updater in use when the menu is built (inert until updates start); asked whether
    // it can check only when it is available.
    hooks.canCheckForUpdates = life_.weak([this] {
        const std::shared_ptr<Updating>& updates = store().outside.updates;
        return updates && updates->available() && updates->canCheck();
    });
    hooks.checkForUpdates = life_.weak([this] {
        if (const std::shared_ptr<Updating>& updates = store().outside.updates) updates->checkNow();
    });
    // "Save Current as Preset": the name asked, then a copy of the playing preset under it.
    hooks.askName = [](const std::string& suggested) { return PresetNameDialog::ask(suggested); };
    hooks.saveAs = life_.weak([this](const std::string& name) { store().presetsSource()->duplicate(name); });
    // The help pages and the contact page, fixed addresses of korvel's own site.
    hooks.help = [open = setup_.openWebPage] { open(QUrl(QString::fromUtf8(Tips::helpRoot))); };
    hooks.contact = [open = siteOpener()] { open("/contact"); };
    return hooks;
}

std::function<void()> AppDelegate::exportPresetFile(HeldView<PresetsView> presets, Executor& main) {
    return [presets, &main] {
        // The panel's job ends on its own: with the export shown, or refused and said why.
        spawn(main, ui::ExportPanel::start(presets, [](std::unique_ptr<ui::ExportPanel> made) {
            ui::ExportPanel* shown = made.release();
            shown->setAttribute(Qt::WA_DeleteOnClose);
            shown->setWindowModality(Qt::ApplicationModal);
            AppWindows::shared().show(shown);
        }));
    };
}

std::unique_ptr<MenuBarPanel> AppDelegate::statusPanel(PanelSource source, Executor& main, StatusMenu::Hooks menu,
                                                       std::unique_ptr<StatusItem> item) {
    if (!source.chooseExportFile) source.chooseExportFile = exportPresetFile(source.presets, main);
    auto made = std::make_unique<MenuBarPanel>(std::move(item), Brand::menuBarIcon(source.enabled(), false),
                                               source.analytics, PanelModel::width);
    made->onOpen = [windows = source.windows] {
        if (windows.live()) windows->setOpen(true);
    };
    made->onClose = [windows = source.windows] {
        if (windows.live()) windows->setOpen(false);
    };
    made->menu = [source, menu] { return StatusMenu::menu(source, menu); };
    made->model.defaults = source.defaults;
    made->panel().undo = [presets = source.presets] {
        if (presets.live()) presets->undo();
    };
    made->panel().redo = [presets = source.presets] {
        if (presets.live()) presets->redo();
    };
    made->panel().canUndo = [presets = source.presets] { return presets.live() && presets->canUndo(); };
    made->panel().canRedo = [presets = source.presets] { return presets.live() && presets->canRedo(); };
    // The panel's Undo and Redo are enabled while the draft has steps to take.
    PanelWindow* window = &made->panel();
    app::bind(*window, main, [window] { window->validate(); });
    made->model.soundWasOpen = source.defaults && source.defaults->boolean("panelSoundOpen").value_or(false);
    ContentView::Actions actions;
    actions.quit = menu.quit ? menu.quit : [] {};
    actions.exportDiagnostics = [&main] { DiagnosticsExport::shared().start(main); };
    made->setContent(new ContentView(source, made->model, main, std::move(actions)));
    made->warm();
    return made;
}

void AppDelegate::waitForIcon(StatusItem* item, int tries, std::function<bool()> alive,
                              std::function<void(std::optional<QRect>, int)> done) {
    IconPlace::wait([this, item] { return iconFrame(*item); }, tries, iconLater, life_.weak([alive] { return alive(); }),
                    std::move(done));
}

std::string AppDelegate::statusLine() { return store().panelSource().engine->statusLine(); }

void AppDelegate::followEnabled() {
    if (!panel) return;
    // The icon and the status line follow the store for as long as the panel exists.
    MenuBarPanel* shown = panel.get();
    bind(shown->panel(), main_, [shown, source = store().panelSource()] {
        shown->item().setIcon(Brand::menuBarIcon(source.enabled(), source.engine.live() && source.engine->menuBarClipping()));
    });
}

void AppDelegate::openPanelWhenPlaced() {
    // Asked before the launch's later turns made it.
    if (!panel && !onboardingPresence.showing()) makePanel();
    if (!panel) return;
    if (openWait && openWait->closings == panel->closings()) return;
    OpenWait wait{nextWait_++, panel->closings()};
    openWait = wait;
    MenuBarPanel* asked = panel.get();
    // Alive while this request is the pending one for the same panel, the panel has not
    // closed since, and no onboarding window shows; a dead request goes silently.
    auto live = [this, wait, asked] {
        bool alive = openWait && openWait->id == wait.id && panel.get() == asked && panel->closings() == wait.closings &&
                     !onboardingPresence.window;
        if (!alive && openWait && openWait->id == wait.id) openWait.reset();
        return alive;
    };
    auto done = [this](std::optional<QRect> place, int looks) {
        appLog("korvel: the panel's icon " + (place ? frameText(*place) : std::string("not placed")) + " after " +
               std::to_string(looks) + " looks");
        openWait.reset();
        if (place && panel) openPanel(*panel);
    };
    if (!live()) return;
    if (auto place = iconFrame(panel->item())) {
        done(place, 0);
        return;
    }
    waitForIcon(&panel->item(), 250, live, done);
}

}  // namespace korvel::app
