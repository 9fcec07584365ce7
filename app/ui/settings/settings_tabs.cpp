// The General, Outputs, Sound, Plugins, Remote and About tabs.
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/diagnostics/diagnostics_export.h"
#include "app/support/build_info.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/legal/legal_windows.h"
#include "app/ui/menu_bar/brand.h"
#include "app/ui/settings/export_diagnostics.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_window.h"

namespace korvel::app::settings {

void addMessageLine(QVBoxLayout* column, SettingsSource& source, bool notices);

namespace Theme = ui::Theme;
using ui::ActionButton;

namespace {

template <class T>
ui::Segments* segments(std::function<T()> get, std::function<void(T)> set, std::vector<std::pair<T, QString>> options,
                       const QString& id) {
    auto* made = ui::Segments::over<T>({get, [set](const T& v) { set(v); }}, std::move(options));
    made->setObjectName(id);
    return made;
}

QWidget* switchRow(const QString& title, const QString& help, ui::Binding<bool> on, const QString& id) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Layout::rowGap2);
    line->addWidget(titled(title, help), 1);
    auto* toggle = new ui::OnOffSwitch(on, false);
    toggle->setObjectName(id);
    toggle->setAccessibleName(title);
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

QString outputName(const OutputProfile& output) {
    return output.name && !output.name->empty() ? QString::fromStdString(*output.name) : QString("This output");
}

}  // namespace

QWidget* generalTab(TabContext& context) {
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    SettingsSource& source = context.source;
    column->addWidget(rebuilt(context.main, [&source, defaults = context.defaults](QVBoxLayout* inner) {
        Form form(Layout::labelWidth, true);
        using Appearance = SettingsSource::Appearance;
        using Colours = SettingsSource::GraphColours;
        QVBoxLayout* appearance = form.row("Appearance:");
        (void)source.appearance();
        appearance->addWidget(segments<Appearance>(source.appearance, source.setAppearance,
                                                   {{Appearance::system, "Match System"}, {Appearance::light, "Light"},
                                                    {Appearance::dark, "Dark"}},
                                                   "general.appearance"),
                              0, Qt::AlignLeft);
        appearance->addWidget(note("Match System follows the desktop's light or dark style as it changes."));
        QVBoxLayout* colours = form.row("Graph colours:");
        (void)source.graphColours();
        colours->addWidget(segments<Colours>(source.graphColours, [&source](Colours c) {
                                                 if (c != source.graphColours()) source.setGraphColours(c);
                                             },
                                             {{Colours::perBand, "A colour per band"}, {Colours::one, "One colour"}},
                                             "general.graphColours"),
                           0, Qt::AlignLeft);
        colours->addWidget(note("A colour per band gives each band its own colour, and fills the curve green where it "
                                "boosts and red where it cuts. One colour draws the curve and its bands in the korvel accent."));
        QVBoxLayout* privacy = form.row("Privacy:");
        auto* share = new ui::TickBox({[defaults] { return defaults->boolean("analytics").value_or(true); },
                                       [defaults](const bool& on) { defaults->set("analytics", on); }},
                                      "Share usage data");
        share->setObjectName("general.analytics");
        privacy->addWidget(share, 0, Qt::AlignLeft);
        privacy->addWidget(note("Which features you use and which errors you run into, so we know what to fix and build "
                                "next. Never your audio, device or preset names, headphone searches, codes or email."));
        inner->addWidget(form.widget());
        addMessageLine(inner, source, false);
    }));
    return tab;
}

QWidget* outputsTab(TabContext& context) {
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    SettingsSource& source = context.source;
    column->addWidget(rebuilt(context.main, [&source](QVBoxLayout* inner) {
        auto output = source.sound.output();
        if (!output) {
            inner->addWidget(new InkLabel("Waiting for korvel's sound engine…", Theme::inkSecondary));
            addMessageLine(inner, source, false);
            return;
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(Layout::listGap);
        auto* list = new Box;
        list->setFixedWidth(Layout::listWidth);
        list->row()->addWidget(titled(outputName(*output), "In use now", true));
        row->addWidget(list, 0, Qt::AlignTop);
        auto* detail = new QVBoxLayout;
        detail->setSpacing(0);
        detail->addWidget(new InkLabel(outputName(*output), Theme::ink, Theme::TextSize::title, QFont::DemiBold));
        detail->addSpacing(Layout::rowGap);
        Form form(Layout::keyWidth, false, Layout::width - 56 - Layout::listWidth - Layout::listGap);
        QVBoxLayout* kind = form.row("Kind");
        std::optional<OutputKind> shown = output->kind;
        auto* picker = segments<std::optional<OutputKind>>(
            [shown] { return shown; },
            [&source](std::optional<OutputKind> k) { source.sound.setOutput(OutputRequest::setKind(k), [] {}); },
            {{OutputKind::headphones, "Headphones"}, {OutputKind::speakers, "Speakers"}, {std::nullopt, "Not Set"}},
            "outputs.kind");
        picker->setAccessibleName("Kind");
        kind->addWidget(picker, 0, Qt::AlignLeft);
        detail->addWidget(form.widget());
        detail->addSpacing(Layout::rowGap);
        detail->addWidget(note("Speakers leave Crossfeed out; headphones leave the Speaker Widener out."));
        row->addLayout(detail, 1);
        inner->addLayout(row);
        addMessageLine(inner, source, false);
    }));
    return tab;
}

QWidget* soundTab(TabContext& context) {
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    SettingsSource& source = context.source;
    Seams& seams = context.seams;
    column->addWidget(rebuilt(context.main, [&source, &seams](QVBoxLayout* inner) {
        inner->addWidget(header("EQ"));
        (void)source.showClipping();
        inner->addWidget(switchRow("Show Clipping in the Menu Bar",
                                   "The menu bar icon turns coral while korvel's output goes past full scale.",
                                   {source.showClipping, [&source](const bool& on) { source.setShowClipping(on); }},
                                   "eq-option.clipping"));
        if (seams.openSweepTune) {
            inner->addWidget(header("Sweep Tune"));
            auto* open = new ActionButton(ActionButton::Kind::control, "Open Sweep Tune…", Layout::buttonHeight);
            open->setObjectName("sound.sweepTune");
            open->onActivate = seams.openSweepTune;
            inner->addWidget(open, 0, Qt::AlignLeft);
            inner->addWidget(note("Find peaks and dips by listening, then save an EQ for this output."));
        }
        if (auto error = source.lastError ? source.lastError() : std::nullopt) {
            inner->addSpacing(Layout::rowGap);
            inner->addWidget(note(QString::fromStdString(error->text), ui::Severity::error));
        }
    }));
    return tab;
}

QWidget* pluginsTab(TabContext& context) {
    // Plugins that ship as libraries of their own are not listed here.
    static const std::vector<std::string> installable = {"context-eq", "crossfeed",   "loudness",        "widener",
                                                         "convolver",  "tone",        "dac-sync",        "linear-phase",
                                                         "personal-autoeq", "sweep-tune"};
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    SettingsSource& source = context.source;
    column->addWidget(rebuilt(context.main, [&source](QVBoxLayout* inner) {
        std::vector<PluginInfo> builtIn;
        for (const PluginInfo& plugin : source.plugins ? source.plugins() : std::vector<PluginInfo>{})
            if (std::find(installable.begin(), installable.end(), plugin.id) == installable.end()) builtIn.push_back(plugin);
        if (!builtIn.empty()) {
            inner->addWidget(header("Built in"));
            auto* box = new Box;
            for (const PluginInfo& plugin : builtIn) {
                QBoxLayout* row = box->row();
                bool perDevice = plugin.id == "per-device";
                QString name = perDevice ? "Preset per output device"
                               : plugin.id == "limiter" ? "Limiter" : QString::fromStdString(plugin.id);
                row->addWidget(titled(name, perDevice ? "Each output device remembers the preset you last used on it. "
                                                        "A new one starts on the preset in use"
                                                      : QString()),
                               1);
                row->addWidget(new InkLabel("Included", Theme::inkSecondary, Theme::TextSize::callout), 0, Qt::AlignTop);
            }
            inner->addWidget(box);
        }
        addMessageLine(inner, source, true);
    }));
    return tab;
}

QWidget* aboutTab(TabContext& context) {
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    column->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    const auto& wordmark = ui::Appearances::of(tab) == ui::Appearance::dark ? Brand::wordmarkDark() : Brand::wordmarkLight();
    if (wordmark) {
        auto* mark = new QLabel;
        mark->setPixmap(QPixmap::fromImage(wordmark->scaledToHeight(Layout::wordmarkHeight, Qt::SmoothTransformation)));
        mark->setAccessibleName("korvel");
        column->addSpacing(static_cast<int>(Theme::Space::tight));
        column->addWidget(mark, 0, Qt::AlignHCenter);
        column->addSpacing(12);
    }
    QString version = QCoreApplication::applicationVersion();
    auto* line = new InkLabel(QString("Version %1 (%2)").arg(version.isEmpty() ? "?" : version,
                                                            QString::fromStdString(appBuildID())));
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setWordWrap(false);
    line->setAlignment(Qt::AlignHCenter);
    column->addWidget(line, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* buttons = actions();
    auto* check = new ActionButton(ActionButton::Kind::control, "Check for Updates…", Layout::buttonHeight);
    check->setObjectName("about.checkForUpdates");
    check->setEnabled(false);  // this build doesn't update itself
    auto* legal = new ActionButton(ActionButton::Kind::control, "Third-Party Notices…", Layout::buttonHeight);
    legal->setObjectName("about.legal");
    legal->setEnabled(LegalWindows::notices().has_value());
    legal->onActivate = [] {
        if (auto text = LegalWindows::notices()) LegalWindows::show("Third-Party Notices", *text);
    };
    auto* diagnostics = new ExportDiagnosticsButton(DiagnosticsExport::shared(), context.main);
    diagnostics->setObjectName("about.diagnostics");
    buttons->addWidget(check);
    buttons->addWidget(legal);
    buttons->addWidget(diagnostics);
    column->addLayout(buttons);
    column->setAlignment(buttons, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* automatic = new ui::TickBox(ui::Binding<bool>::kept(false), "Check for updates automatically");
    automatic->setObjectName("about.automatic");
    automatic->setEnabled(false);
    column->addWidget(automatic, 0, Qt::AlignHCenter);
    column->addSpacing(static_cast<int>(Theme::Space::tight));
    auto* sentence = new InkLabel("This build doesn't update itself.", Theme::inkSecondary, Theme::TextSize::small);
    sentence->setAlignment(Qt::AlignHCenter);
    sentence->setWordWrap(false);
    column->addWidget(sentence, 0, Qt::AlignHCenter);
    return tab;
}

}  // namespace korvel::app::settings
