/*
 * Builds the window's fixed parts once (a scrolling list, a section for notes and a footer with
 * the add link) and keeps their content in step with the model through the one function bound in
 * `follow`. The buttons and the sheet's dismissal only change the model; the bound function then
 * brings the rows, notes and sheet into line. `follow` comes last in the constructor because it
 * uses the widgets made before it.
 */
#include "app/ui/auto_presets/auto_presets_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/auto_presets/add_auto_preset_sheet.h"
#include "app/ui/auto_presets/hairline_section.h"
#include "app/ui/kit/scroll/list_scroll.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace L = AutoPresetsLayout;
using settings::InkLabel;

namespace {

// A column heading: upper case, small, spaced letters, the text as written to accessibility.
InkLabel* heading(const QString& words, QWidget* parent) {
    auto* label = new InkLabel(words.toUpper(), Theme::inkSecondary, Theme::TextSize::caption, QFont::Normal, parent);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    label->setFont(font);
    label->setWordWrap(false);
    label->setAccessibleName(words);
    return label;
}

}  // namespace

AutoPresetsWindow::AutoPresetsWindow(HeldView<AutoPresetsSource> source, Executor& main) : model_(std::move(source)), main_(main) {
    setWindowTitle(say("Auto presets"));
    setFixedSize(L::width, L::height);
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    scroll_ = listScrollArea(this);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listArea = new QWidget(scroll_);
    list_ = new QVBoxLayout(listArea);
    list_->setContentsMargins(L::side, 0, L::side, L::bottom);
    list_->setSpacing(0);
    scroll_->setWidget(listArea);
    // The stretch gives the list the height that the notes and footer leave. The window's size is
    // fixed, so showing notes shortens the list.
    column->addWidget(scroll_, 1);

    notes_ = new HairlineSection(this);
    noteLines_ = new QVBoxLayout(notes_);
    noteLines_->setContentsMargins(L::side, L::footerVertical, L::side, L::footerVertical);
    noteLines_->setSpacing(Theme::Space::tight);
    column->addWidget(notes_);

    auto* footer = new HairlineSection(this);
    auto* line = new QHBoxLayout(footer);
    line->setContentsMargins(L::side, L::footerVertical, L::side, L::footerVertical);
    line->setSpacing(Theme::Space::item);
    add_ = new TextLink(say("+ Add\u2026"), false, footer);
    add_->setObjectName("auto-presets.add");
    add_->onActivate = [this] { model_.add(); };
    line->addWidget(add_);
    line->addStretch(1);
    auto* nothing = new InkLabel(say("Nothing has to be playing."), Theme::inkSecondary, Theme::TextSize::small,
                                 QFont::Normal, footer);
    nothing->setWordWrap(false);
    line->addWidget(nothing);
    column->addWidget(footer);

    follow();
}

AutoPresetsWindow::~AutoPresetsWindow() = default;

QWidget* AutoPresetsWindow::row(const std::string& id) const {
    // The property is set only on the cells made in `rebuild`. The name alone isn't enough: a
    // `FoundRow` is also named by its identity, and the sheet that is a child of this window may
    // hold one for the same music.
    for (QWidget* w : findChildren<QWidget*>(qs(id)))
        if (w->parentWidget() && w->property("autoPresetRow").toBool()) return w;
    return nullptr;
}

void AutoPresetsWindow::follow() {
    bind(*this, main_, [this] {
        std::vector<AutoPresetsList::Row> rows = model_.rows();
        const bool available = model_.available();
        // The row widgets are made again only when the rows differ, so a change of notes alone
        // leaves them in place. `built_` forces the first pass: an empty list equals the initial
        // `shown_`, and the text for an empty list would otherwise never appear.
        if (!built_ || rows != shown_) {
            built_ = true;
            shown_ = rows;
            rebuild(rows);
        }
        // This runs on every pass and after any rebuild, so newly made buttons get the right state
        // as well.
        for (auto* remove : findChildren<PlainIconButton*>("auto-presets.remove")) remove->setEnabled(available);
        add_->setEnabled(available);

        // `takeAt` hands over the layout item but doesn't delete its widget, so both are deleted.
        // A spacing item has no widget, and deleting null does nothing.
        while (QLayoutItem* item = noteLines_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        std::vector<std::string> lines;
        if (auto note = model_.note()) lines.push_back(note->text);
        if (auto why = model_.why()) lines.push_back(*why);
        const std::optional<AppMessage> error = model_.lastError();
        for (const std::string& l : lines)
            noteLines_->addWidget(new InkLabel(qs(l), Theme::inkSecondary, Theme::TextSize::small, QFont::Normal, notes_));
        if (error) {
            noteLines_->addSpacing(settings::Layout::rowGap);
            noteLines_->addWidget(settings::note(qs(error->text), Severity::error));
        }
        // The section is hidden when it has nothing to say, since its hairline and margins would
        // otherwise still show.
        notes_->setVisible(!lines.empty() || error);

        const std::shared_ptr<AddAutoPreset> adding = model_.adding.get();
        // The addresses are compared so that a sheet showing an earlier `AddAutoPreset` is
        // replaced, while a pass for some other change keeps the open sheet and what was typed in
        // it.
        if (adding && (!sheet_ || &sheet_->adding() != adding.get())) {
            if (sheet_) sheet_->deleteLater();
            sheet_ = new AddAutoPresetSheet(model_, adding, main_, this);
            sheet_->dismissed = [this] { model_.adding.set(nullptr); };
            sheet_->open();
        } else if (!adding && sheet_) {
            // The callback is removed first, so hiding the sheet from here can't report a
            // dismissal back to the model.
            sheet_->dismissed = nullptr;
            sheet_->hide();
            // Deletion waits for the event loop, so a handler of the sheet that led here can still
            // finish. Clearing `sheet_` at once makes `sheet()` answer null meanwhile.
            sheet_->deleteLater();
            sheet_ = nullptr;
        }
    });
}

void AutoPresetsWindow::rebuild(const std::vector<AutoPresetsList::Row>& rows) {
    while (QLayoutItem* item = list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* area = scroll_->widget();
    if (rows.empty()) {
        list_->addSpacing(settings::Layout::headerTop);
        list_->addWidget(new InkLabel(say("No auto presets yet, so all your music plays your selected preset."),
                                      Theme::inkSecondary, Theme::TextSize::body, QFont::Normal, area));
        list_->addStretch(1);
        return;
    }
    auto* header = new QWidget(area);
    auto* heads = new QHBoxLayout(header);
    heads->setContentsMargins(L::rowSide, settings::Layout::headerTop, L::rowSide, settings::Layout::headerBottom);
    heads->setSpacing(L::columnGap);
    heads->addWidget(heading(say("Plays"), header), 1);
    auto* uses = heading(say("Uses"), header);
    uses->setFixedWidth(L::usesWidth);
    heads->addWidget(uses);
    // The remove buttons have no heading; this leaves their room free so that "Uses" stands over
    // its own column.
    heads->addSpacing(L::removeWidth);
    list_->addWidget(header);

    auto* box = new settings::Box;
    for (const AutoPresetsList::Row& r : rows) {
        QBoxLayout* line = box->row();
        auto* cell = new QWidget(box);
        cell->setObjectName(qs(r.id()));
        cell->setProperty("autoPresetRow", true);
        auto* cells = new QHBoxLayout(cell);
        cells->setContentsMargins(0, 0, 0, 0);  // the box's row gives the padding
        cells->setSpacing(L::columnGap);
        auto* what = new QWidget(cell);
        auto* lines = new QVBoxLayout(what);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        lines->addWidget(new InkLabel(qs(r.label.title), Theme::ink, Theme::TextSize::body, QFont::Normal, what));
        lines->addWidget(new InkLabel(qs(r.label.detail), Theme::inkSecondary, Theme::TextSize::small, QFont::Normal, what));
        // A rule whose preset is no longer listed keeps its row, with these words in the secondary
        // ink, so that it can still be removed.
        const QString presetName = r.presetName ? qs(*r.presetName) : say("Its preset is gone");
        // The two labels are read as one sentence: title "Blue", detail "Album" and preset "Warm"
        // give "Blue, Album. Uses Warm."
        what->setAccessibleName(qs(r.label.title) + ", " + qs(r.label.detail) + say(". Uses ") + presetName + ".");
        cells->addWidget(what, 1);
        auto* preset = new InkLabel(presetName, r.presetName ? Theme::ink : Theme::inkSecondary, Theme::TextSize::body,
                                    QFont::Normal, cell);
        preset->setObjectName("auto-presets.uses");
        preset->setFixedWidth(L::usesWidth);
        cells->addWidget(preset);
        auto* remove = new PlainIconButton(Icon::close, L::removeWidth - 4, cell);
        remove->setObjectName("auto-presets.remove");
        remove->setAccessibleName(say("Remove the auto preset for ") + qs(r.label.title));
        // The row is captured by value because `rows` belongs to the caller and is gone by the
        // time the button is pressed.
        remove->onActivate = [this, r] { model_.remove(r); };
        cells->addWidget(remove);
        line->addWidget(cell);
    }
    list_->addWidget(box);
    // The stretch takes up the spare height, so a short list stays at the top.
    list_->addStretch(1);
}

void AutoPresetsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // `close` goes through `closeEvent`, so Escape drops an open sheet just as the title bar's
        // button does.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AutoPresetsWindow::closeEvent(QCloseEvent* event) {
    model_.closed();
    QWidget::closeEvent(event);
}

}  // namespace korvel::app::ui
