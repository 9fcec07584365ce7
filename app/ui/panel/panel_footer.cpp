#include "app/ui/panel/panel_footer.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLocale>
#include <QStringList>

#include "app/client/app_message.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/glyph_button.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {


Footer::Footer(PanelModel& model, std::function<void()> quit, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    keep_ = new ui::PillToggle(ui::Binding<bool>{[&model] { return model.keepOpen().peek(); },
                                                 [&model](const bool& on) { model.setKeepOpen(on); }},
                               say("Keep open"), 9, this);
    keep_->setToolTip(say("Keeps this panel open and in front when you click elsewhere."));
    keep_->setAccessibleName(say("Keep open"));
    quit_ = new ui::TextLink(say("Quit korvel"), false, this);
    quit_->onActivate = std::move(quit);
    // Ctrl+Q is the button's key wherever the focus is in the panel: the panel is not one
    // of the windows the application's menu commands are given to.
    auto* quitKey = new QAction(this);
    quitKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitKey->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(quitKey, &QAction::triggered, this, [this] {
        if (quit_->onActivate) quit_->onActivate();
    });
    addAction(quitKey);
    row->addWidget(keep_);
    row->addStretch(1);
    row->addWidget(quit_);
    // The pill follows the model, whoever changes it.
    app::bind(*keep_, const_cast<Observed<bool>&>(model.keepOpen()), [this] { keep_->follow(); });
}

std::string RestartBanner::message(const std::vector<std::string>& changed,
                                   const std::function<std::string(const std::string&)>& name) {
    // Joined as the user's locale writes a list ("A and B", "A, B, and C" in English).
    QStringList names;
    for (const auto& entry : changed) names << QString::fromStdString(name(entry));
    return AppMessage::changedRestart(QLocale().createSeparatedList(names).toStdString()).text;
}

RestartBanner::RestartBanner(const PanelSource& source, Executor& main, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 10);
    auto* symbol = new GlyphButton(ui::Icon::restartNeeded, 14, 12, this);
    symbol->setInk(ui::Theme::inkSecondary);
    symbol->setFocusPolicy(Qt::NoFocus);
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    line_ = new InkText({}, ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, this);
    line_->setCut(InkText::Cut::wrap);
    restart_ = new ui::ActionButton(ui::ActionButton::Kind::control, say("Restart"), 22, false, this);
    restart_->onActivate = [engine = source.engine] {
        if (engine.live()) engine->relaunch();
    };
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(line_, 1);
    row->addWidget(restart_);
    app::bind(*this, main, [this, engine = source.engine] {
        auto changed = engine.live() ? engine->restartNeeded() : std::vector<std::string>{};
        // Each part by its display title where one is known, else as it is.
        line_->setText(QString::fromStdString(message(changed, [](const std::string& entry) { return pluginName(entry); })));
    });
}

QString RestartBanner::text() const { return line_->text(); }

}  // namespace korvel::app
