#pragma once
// The pieces the settings tabs are laid out with: the layout constants, the body of a tab,
// section headers, labelled form rows, titled labels with their detail, small notes (with
// a severity icon for warnings and errors), rounded boxes of rows, groups of action
// buttons and the window's message line. Colours are the theme's swatches, resolved in
// the appearance each widget is drawn in. Main thread only.

#include <functional>
#include <optional>

#include <QLabel>
#include <QString>
#include <QWidget>

#include "app/ui/kit/controls/binding.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/theme/theme.h"

class QBoxLayout;
class QDialog;
class QGridLayout;
class QVBoxLayout;

namespace korvel::app::settings {

namespace Layout {
inline constexpr int width = 560, labelWidth = 150, columnGap = 12, rowGap = 14, rowGap2 = 10, headerTop = 20,
                     headerBottom = 7, buttonHeight = 26, keyWidth = 110, listWidth = 170, listGap = 18,
                     listRowHeight = 44, noteGap = 4, tabHeight = 46, tabWidth = 76, tabGap = 4, tabTop = 2,
                     wordmarkHeight = 54, sheetWidth = 420, tallest = 760, popUpWidth = 230;
}

// A label drawn in a theme swatch at a size, following its window's appearance.
class InkLabel : public QLabel {
public:
    InkLabel(const QString& text, ui::Theme::Swatch ink = ui::Theme::ink, double size = ui::Theme::TextSize::body,
             QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A wrapping label asks for the height its lines take at its width.
    void resizeEvent(QResizeEvent* event) override;

private:
    ui::Theme::Swatch ink_;
};

// The whole content of a tab: a column inset 22 above, 28 at the sides and 24 below.
QVBoxLayout* body(QWidget* tab);
// A section header: the title upper-cased in small secondary letters, the title itself
// to accessibility; 20 above and 7 below.
QWidget* header(const QString& title);
// A title with an optional detail and note under it in small secondary letters.
QWidget* titled(const QString& title, const QString& detail = {}, bool bold = false, const QString& note = {});
// A title with its detail, and at its end an on/off switch named `id` to tests and the
// title to accessibility; the row is named `id` + ".row".
QWidget* switchRow(const QString& title, const QString& help, ui::Binding<bool> on, const QString& id);
// A small note, with a severity's icon when it has one; 4 above.
QWidget* note(const QString& text, std::optional<ui::Severity> severity = std::nullopt);
// A labelled form `width` wide: rows of a label column `labelWidth` wide (labels trailing
// or leading) and content beside it, which wraps its text within the rest.
class Form {
public:
    Form(int labelWidth, bool trailing, int width = Layout::width - 56);
    QWidget* widget() const { return widget_; }
    // Adds a row; its content is a column the caller fills.
    QVBoxLayout* row(const QString& label, const QString& objectName = {});
    // Adds a row whose content sits under its label across the whole form, for content
    // wider than the column beside the labels.
    QVBoxLayout* wideRow(const QString& label, const QString& objectName = {});
    // How wide the content beside the labels may be.
    int contentWidth() const { return contentWidth_; }

private:
    QWidget* widget_;
    QGridLayout* grid_;
    int labelWidth_;
    bool trailing_;
    int contentWidth_;
    int rows_ = 0;
};
// A rounded box; `row` adds one of its rows (a hairline above every row but the first).
class Box : public QWidget {
public:
    Box();
    QBoxLayout* row();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* rows_;
};
// Buttons side by side, 8 apart.
QBoxLayout* actions();
// A button named `id` to tests and `text` to accessibility, 26 high unless told.
ui::ActionButton* button(const QString& text, ui::ActionButton::Kind kind, const QString& id, int height = Layout::buttonHeight);
// A sheet over the settings window with its title; the caller fills `column` and shows
// it. Return cancels (the default), as Escape does; only a click on its action acts.
QDialog* sheet(QWidget* over, const QString& title, QVBoxLayout*& column);
// The row of a sheet's buttons, at its foot and to the right.
QBoxLayout* sheetButtons(QVBoxLayout* column);

}  // namespace korvel::app::settings
