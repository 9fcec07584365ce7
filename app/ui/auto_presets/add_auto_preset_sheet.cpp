#include "app/ui/auto_presets/add_auto_preset_sheet.h"

#include <algorithm>

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMargins>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/auto_presets/auto_presets_window.h"
#include "app/ui/auto_presets/found_row.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/popup/changed_span.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/scroll/list_scroll.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace L = AutoPresetsLayout;
using settings::InkLabel;

namespace {

// The search field's well: a rounded rectangle in the well swatch with a hairline border.
class Well final : public QWidget {
public:
    explicit Well(QWidget* parent) : QWidget(parent) { setFixedHeight(L::fieldHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Appearance appearance = Appearances::of(this);
        const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        painter.setPen(QPen(Theme::hairline.color(appearance), 0.5));
        painter.setBrush(Theme::well.color(appearance));
        painter.drawRoundedRect(box, Theme::Radius::control, Theme::Radius::control);
        Icons::paint(painter, Icon::search, QRectF(width() - 10 - 14, (height() - 14) / 2.0, 14, 14),
                     Theme::inkSecondary.color(appearance));
    }
};

InkLabel* small(const QString& words, QWidget* parent) {
    return new InkLabel(words, Theme::inkSecondary, Theme::TextSize::small, QFont::Normal, parent);
}

}  // namespace

AddAutoPresetSheet::AddAutoPresetSheet(AutoPresetsModel& model, std::shared_ptr<AddAutoPreset> adding, Executor& main,
                                       QWidget* parent)
    : QDialog(parent), model_(model), adding_(std::move(adding)), main_(main) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(say("Add an auto preset"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(L::sheetPadding, L::sheetPadding, L::sheetPadding, L::sheetPadding);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);
    addSearch(*column);
    addResults(*column);
    addPresetRow(*column);
    addButtons(*column);
    PopUpListHost::install(this, true);
    // The pop-up's items made, and their titles measured, off the main thread while the
    // user looks at the first sheet: making a sheet costs the same with any number of
    // presets, and a sheet made anew finds them kept.
    model_.offered.prepare(model_.presets());
    picks_ = std::make_shared<const PopUpChunk::Derivation>(PopUpChunk::Derivation{
        true, [adding = std::weak_ptr<AddAutoPreset>(adding_)](const PopUpEntry& offered) {
            PopUpEntry entry = offered;
            if (auto* item = std::get_if<PopUpItem>(&entry.kind))
                item->action = [adding, id = item->value] {
                    if (auto sheet = adding.lock()) sheet->setPreset(id);
                };
            return entry;
        }});
    const PresetList& offered = model_.presets();
    PopUpListHost::measureAhead(
        [presets = offered] {
            std::vector<QString> titles;
            titles.reserve(presets.size());
            for (const Preset& preset : presets) titles.push_back(qs(preset.name));
            return titles;
        },
        preset_);
    // The sheet goes with its window: moved, framed by the window manager or resized.
    if (QWidget* over = parent ? parent->window() : nullptr) over->installEventFilter(this);
    follow();
    field_->setFocus();
}

void AddAutoPresetSheet::addSearch(QVBoxLayout& column) {
    auto* title = new InkLabel(say("Add an auto preset"), Theme::ink, L::titleSize, QFont::DemiBold, this);
    title->setFixedWidth(L::sheetWidth);
    column.addWidget(title);
    column.addSpacing(Theme::Space::section);

    auto* well = new Well(this);
    well->setFixedWidth(L::sheetWidth);
    auto* inWell = new QHBoxLayout(well);
    inWell->setContentsMargins(10, 0, 10 + 14 + Theme::Space::tight, 0);
    field_ = new QLineEdit(well);
    field_->setObjectName("auto-presets.search");
    field_->setFrame(false);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setStyleSheet("QLineEdit { background: transparent; }");
    field_->setFont(Theme::font(Theme::TextSize::body));
    field_->setPlaceholderText(say("Artist, album or track"));
    field_->setAccessibleName(say("Search music you played"));
    field_->installEventFilter(this);
    QObject::connect(field_, &QLineEdit::textEdited, this,
                     [this](const QString& typed) { adding_->setQuery(typed.toStdString()); });
    inWell->addWidget(field_);
    column.addWidget(well);
    column.addSpacing(Theme::Space::tight);
    auto* what = small(say("Music you played with korvel running. Kept on this computer only."), this);
    what->setFixedWidth(L::sheetWidth);
    column.addWidget(what);
    auto* heading = settings::header(say("From music you played"));
    heading->setFixedWidth(L::sheetWidth);
    column.addWidget(heading);
}

void AddAutoPresetSheet::addResults(QVBoxLayout& column) {
    // The results scroll once the sheet would pass its window's height.
    resultsArea_ = listScrollArea(this);
    resultsArea_->setFixedWidth(L::sheetWidth);
    resultsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* resultsBody = new QWidget;
    results_ = new QVBoxLayout(resultsBody);
    results_->setContentsMargins(0, 0, 0, 0);
    results_->setSpacing(0);
    resultsArea_->setWidget(resultsBody);
    column.addWidget(resultsArea_);
    lines_ = new QVBoxLayout;
    lines_->setSpacing(0);
    column.addLayout(lines_);
}

void AddAutoPresetSheet::addPresetRow(QVBoxLayout& column) {
    column.addSpacing(settings::Layout::rowGap);
    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(Theme::Space::item);
    auto* label = new InkLabel(say("Use preset"), Theme::ink, Theme::TextSize::body, QFont::Normal, this);
    label->setWordWrap(false);
    presetRow->addWidget(label);
    presetRow->addStretch(1);
    preset_ = new PopUpListButton(
        say("Use preset"),
        [this] {
            const Preset* chosen = model_.presets().find(adding_->using_());
            return chosen ? qs(chosen->name) : QString();
        },
        [this] { return presetEntries(); },
        PopUpListButton::Look::field(PopUpStyle::Size::regular), settings::Layout::popUpWidth, this);
    preset_->setObjectName("auto-presets.preset");
    preset_->setFixedWidth(settings::Layout::popUpWidth);
    presetRow->addWidget(preset_);
    column.addLayout(presetRow);
}

PopUpEntries AddAutoPresetSheet::presetEntries() {
    const PresetList& presets = model_.presets();
    offeredItems_ = PopUpEntries::derived(model_.offered.follow(presets), picks_, offeredItems_);
    // The preset in use ticked: its chunk is made again for the opening, the rest shared.
    const std::optional<std::size_t> using_ = presets.indexOf(adding_->using_());
    if (!using_ || *using_ >= offeredItems_.size()) return offeredItems_;
    PopUpEntry ticked = offeredItems_[*using_];
    std::get<PopUpItem>(ticked.kind).ticked = true;
    return offeredItems_.with(*using_, std::move(ticked));
}

void AddAutoPresetSheet::addButtons(QVBoxLayout& column) {
    column.addSpacing(settings::Layout::rowGap);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Theme::Space::item);
    buttons->addStretch(1);
    cancel_ = new ActionButton(ActionButton::Kind::control, say("Cancel"), 28, false, this);
    cancel_->setObjectName("auto-presets.cancel");
    cancel_->onActivate = [this] { model_.adding.set(nullptr); };
    buttons->addWidget(cancel_);
    add_ = new ActionButton(ActionButton::Kind::main, say("Add"), 28, false, this);
    add_->setObjectName("auto-presets.confirm");
    add_->onActivate = [this] { model_.commit(); };
    buttons->addWidget(add_);
    column.addLayout(buttons);
}

void AddAutoPresetSheet::fitInWindow() {
    QWidget* body = resultsArea_->widget();
    body->adjustSize();
    const int wanted = body->sizeHint().height();
    QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (!over) {
        resultsArea_->setFixedHeight(wanted);
        return;
    }
    // The sheet's other parts and its frame keep their height; the results get what the
    // window leaves, never less than one row.
    fittedFrame_ = frameExtra();
    askedAgain_ = false;
    resultsArea_->setFixedHeight(0);
    const int room = over->height() - fittedFrame_ - layout()->sizeHint().height();
    resultsArea_->setFixedHeight(std::max(std::min(wanted, room), std::min(wanted, L::resultHeight)));
    layout()->activate();
    keepInside();
}

namespace {

QMargins frameOf(const QWidget* w) {
    const QRect f = w->frameGeometry(), g = w->geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

}  // namespace

QMargins AddAutoPresetSheet::frameMargins() const {
    if (!isWindow()) return {};
    // The window manager's frame of the sheet once it has framed it; until then that of its
    // window, drawn by the same window manager: it frames the sheet around where it stands,
    // after placing it, and no move or resize tells of it. Nor of a passing reading of the
    // sheet's own frame while it is being framed: a side below zero (measured against a size
    // the frame has not taken yet), or the sheet at its frame's corner before the window
    // manager set it below the title bar. A frame as wide and as tall as the window's is
    // drawn alike, and its sides are the window's.
    auto real = [](const QMargins& m) {
        return !m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0;
    };
    QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    const QMargins own = frameOf(this), its = over ? frameOf(over) : QMargins();
    auto alike = [&] {
        return own.left() + own.right() == its.left() + its.right() && own.top() + own.bottom() == its.top() + its.bottom();
    };
    if (real(own) && !(real(its) && alike())) return own;
    return real(its) ? its : QMargins();
}

int AddAutoPresetSheet::frameExtra() const {
    const QMargins frame = frameMargins();
    return frame.top() + frame.bottom();
}

void AddAutoPresetSheet::keepInside() {
    QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (!over || !isVisible()) return;
    const QRect window = over->geometry();
    // The sheet with its frame, below the window's own title bar.
    const QRect framed = geometry().marginsAdded(frameMargins());
    QRect sheet = framed;
    sheet.moveTop(std::clamp(sheet.top(), window.top(), std::max(window.top(), window.bottom() + 1 - sheet.height())));
    sheet.moveLeft(std::clamp(sheet.left(), window.left(), std::max(window.left(), window.right() + 1 - sheet.width())));
    if (sheet.topLeft() != framed.topLeft()) move(pos() + (sheet.topLeft() - framed.topLeft()));
}

void AddAutoPresetSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitInWindow();
}

void AddAutoPresetSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The layout fixes the sheet's size. A window manager that took a new size together
    // with the old size limits answers with the old size, and the sheet stays that tall:
    // ask once more for the size of the last fit, once the limits have reached it.
    if (isWindow() && minimumSize() == maximumSize() && size() != minimumSize() && !askedAgain_) {
        askedAgain_ = true;
        QMetaObject::invokeMethod(this, [this] { resize(minimumSize()); }, Qt::QueuedConnection);
    }
    // The frame is measured anew when the window manager answers a resize, with no move:
    // the results take the room it leaves then too.
    if (frameExtra() != fittedFrame_) fitInWindow();
    else keepInside();
}

void AddAutoPresetSheet::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // A window manager tells the frame it gives the sheet after the sheet shows (the sheet
    // moves down by its title bar): the results make room for it then.
    if (frameExtra() != fittedFrame_) fitInWindow();
    else keepInside();
}

ListRow* AddAutoPresetSheet::row(const std::string& id) const {
    for (const auto& [shown, r] : rows_)
        if (shown == id) return r;
    return nullptr;
}

void AddAutoPresetSheet::follow() {
    bind(*this, main_, [this] {
        const std::vector<AutoPresetsList::Found> found = adding_->found();
        const std::vector<AutoPresetsList::Found> typed = adding_->typedRows();
        QString message;
        if (model_.seenRows().empty())
            message = say("No music yet: what you play with korvel running shows up here.");
        else if (!adding_->typed())
            message = say("Type part of an artist, album or track name.");
        else if (found.empty())
            message = say("Nothing you played matches ") + "\"" + qs(adding_->query()) + "\".";
        std::vector<std::string> ids;
        for (const auto& f : found) ids.push_back(f.id());
        ids.emplace_back();
        for (const auto& f : typed) ids.push_back(f.id());
        if (!built_ || ids != shownIds_ || message != shownMessage_) {
            built_ = true;
            shownIds_ = ids;
            shownMessage_ = message;
            rebuild(found, typed, message);
        }
        const auto& chosen = adding_->chosenID();
        for (const auto& [id, r] : rows_) r->setPicked(chosen && *chosen == id);

        while (QLayoutItem* item = lines_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        std::vector<QString> lines;
        if (auto why = model_.why()) lines.push_back(qs(*why));
        if (auto gone = adding_->presetGone()) lines.push_back(qs(*gone));
        if (auto replaced = adding_->replacing())
            lines.push_back(replaced->empty()
                                ? say("It has an auto preset whose preset is gone. Add replaces it.")
                                : say("It plays ") + qs(*replaced) + say(" now. Add replaces it."));
        for (const QString& l : lines) {
            auto* line = small(l, this);
            line->setFixedWidth(L::sheetWidth);
            line->setContentsMargins(0, Theme::Space::item, 0, 0);
            lines_->addWidget(line);
        }
        fitInWindow();
        (void)adding_->preset();  // the pop-up's title follows the preset
        preset_->update();
        add_->setEnabled(adding_->canAdd());

        const std::string said = adding_->announcement();
        if (said != announced_) {
            announced_ = said;
            if (!said.empty()) {
                // Told as an alert whose description is the count, which screen readers speak.
                setAccessibleDescription(qs(said));
                QAccessibleEvent event(this, QAccessible::Alert);
                QAccessible::updateAccessibility(&event);
            }
        }
    });
}

void AddAutoPresetSheet::rebuild(const std::vector<AutoPresetsList::Found>& found,
                                 const std::vector<AutoPresetsList::Found>& typed, const QString& message) {
    while (QLayoutItem* item = results_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows_.clear();
    auto box = [&](const std::vector<AutoPresetsList::Found>& items, const QString& name) {
        // As wide as the results' room: the sheet's width, less a scroll bar while one shows.
        auto* b = new settings::Box;
        b->setObjectName(name);
        for (const auto& f : items) {
            QBoxLayout* line = b->row();
            line->setContentsMargins(0, 0, 0, 0);
            auto* r = new FoundRow(f, L::resultHeight, b);
            r->onActivate = [this, id = f.id()] { adding_->choose(id); };
            line->addWidget(r);
            rows_.emplace_back(f.id(), r);
        }
        return b;
    };
    if (!message.isEmpty()) {
        auto* said = small(message, this);
        said->setObjectName("auto-presets.message");
        results_->addWidget(said);
    } else {
        results_->addWidget(box(found, "auto-presets.results"));
    }
    if (!typed.empty()) {
        results_->addSpacing(Theme::Space::item);
        results_->addWidget(box(typed, "auto-presets.typed"));
    }
    // Shown now, not at the layout's next turn: the results are measured for their room
    // right after this, and a widget not yet shown counts as empty.
    for (int i = 0; i < results_->count(); ++i)
        if (QWidget* w = results_->itemAt(i)->widget()) w->show();
}

bool AddAutoPresetSheet::eventFilter(QObject* watched, QEvent* event) {
    if (parentWidget() && watched == parentWidget()->window()) {
        if (event->type() == QEvent::Resize) fitInWindow();
        else if (event->type() == QEvent::Move) keepInside();
        return QDialog::eventFilter(watched, event);
    }
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Down: adding_->move(1); return true;
            case Qt::Key_Up: adding_->move(-1); return true;
            case Qt::Key_Return:
            case Qt::Key_Enter: model_.commit(); return true;
            default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void AddAutoPresetSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        model_.commit();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AddAutoPresetSheet::reject() {
    // A copy: the window drops the hook when it hears of the dismissal.
    if (auto told = dismissed) told();
    QDialog::reject();
}

}  // namespace korvel::app::ui
