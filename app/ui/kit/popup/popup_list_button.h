#pragma once
// The button that opens one of the window's pop-up lists under itself. It opens its list
// as the pointer goes down: release on the spot to leave the list open for clicking, or
// drag onto a row and release to pick it. Return, Space, Enter and the up and down arrows
// open it from the keyboard; closing the list gives focus back to it. The entries are made
// when the list opens, so a list always shows the state of that moment. To accessibility
// it is a pop-up button with a label and a value, expanded while its list is shown.
// Drawn as a pop-up field with a chevron (three sizes) or as a bare text or icon.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/popup/popup_entries.h"
#include "app/ui/kit/popup/popup_entry.h"

namespace korvel::app::ui {

class PopUpListHost;

struct PopUpStyle {
    enum class Size { regular, compact, tight };
    static constexpr double height = 28;
};

class PopUpListButton : public Control {
public:
    // The look: a pop-up field of a size, or a bare text or icon.
    struct Look {
        bool bare = false;
        PopUpStyle::Size size = PopUpStyle::Size::regular;
        static Look field(PopUpStyle::Size size) { return {false, size}; }
        static Look bareText() { return {true, PopUpStyle::Size::regular}; }
    };

    // `title` is what the button shows (its value); `entries` makes the list's rows (a kept
    // run of entries is shared by the list, not copied).
    PopUpListButton(QString label, std::function<QString()> title, std::function<PopUpEntries()> entries,
                    Look look = Look::field(PopUpStyle::Size::regular), double width = Theme::Menu::width,
                    QWidget* parent = nullptr);
    // A bare icon button.
    PopUpListButton(QString label, Icon icon, std::function<PopUpEntries()> entries,
                    double width = Theme::Menu::width, QWidget* parent = nullptr);

    // Opens or closes the list; false when disabled or without a host.
    bool toggle();
    bool open() const;
    std::uint64_t id() const { return id_; }
    // The button as the list's anchor, in the host's coordinates.
    QRectF anchor() const;
    // Keeps the button as wide as the widest of these titles.
    void setSteadyTitles(std::vector<QString> titles);
    // Another size for a pop-up field (a header short of room takes the tight one).
    void setSize(PopUpStyle::Size size);
    PopUpStyle::Size size() const { return look_.size; }
    // The accessibility value (the title by default).
    std::function<QString()> value;
    // Whether the pointer moved far enough from the press to count as a drag (4 pt).
    static bool dragged(QPointF from, QPointF to);

    QSizeF frameSize() const override;
    static ControlLook fieldLook(const ControlPhase& phase);
    static ControlLook bareLook(const ControlPhase& phase);

    QAccessible::Role accessibleRole() const override { return QAccessible::ButtonMenu; }
    QAccessible::State accessibleState() const override;
    QString accessibleText() const override { return label_; }
    QString accessibleValue() const override { return value ? value() : QString(); }

protected:
    ControlLook look(const ControlPhase& phase) const override;
    double radius() const override { return Theme::Radius::control; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;
    void activate() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFont titleFont() const;
    double sidePadding() const;
    double minimumGap() const;
    QString label_;
    std::function<QString()> title_;
    std::optional<Icon> icon_;
    std::function<PopUpEntries()> entries_;
    Look look_;
    double width_;
    std::vector<QString> steady_;
    std::uint64_t id_;
    bool pressing_ = false;
    QPointF start_;
};

// A ready-made single-choice picker: shows the picked name in a pop-up field and, when
// activated, a list with one ticked choice per option; picking writes the selection.
template <class T>
PopUpListButton* popUpPicker(QString label, Binding<T> selection, std::vector<std::pair<T, QString>> options,
                             PopUpStyle::Size size = PopUpStyle::Size::regular, bool steadyWidth = false,
                             QString none = {}, QWidget* parent = nullptr) {
    auto picked = [selection, options, none] {
        T current = selection.get();
        for (const auto& [value, name] : options)
            if (value == current) return name;
        return none;
    };
    auto* button = new PopUpListButton(
        label, picked, [selection, options] { return PopUpEntry::choices(options, selection); },
        PopUpListButton::Look::field(size), Theme::Menu::width, parent);
    if (steadyWidth) {
        std::vector<QString> names;
        for (const auto& option : options) names.push_back(option.second);
        button->setSteadyTitles(std::move(names));
    }
    return button;
}

}  // namespace korvel::app::ui
