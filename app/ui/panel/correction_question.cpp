/*
 * Lays out the page shown once a headphone preset has loaded: what was saved, a filled box asking
 * whether to use it as a correction, and two buttons for the answer. The constructor builds
 * everything once, and afterwards only the question's text changes, through `setOutput`. The page
 * carries out neither choice itself: it passes true or false to the `answer` callback and leaves
 * the rest to its owner.
 */
#include "app/ui/panel/correction_question.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/ink_text.h"

namespace korvel::app {

namespace {

// The question's box: a rounded rectangle in the wash.
class Box final : public QWidget {
public:
    explicit Box(QWidget* parent) : QWidget(parent) {}

protected:
    // The colour is looked up at each paint, so a repaint after an appearance change picks up the
    // new one. With no pen, the fill alone draws the shape.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::Theme::wash.color(ui::Appearances::of(this)));
        painter.drawRoundedRect(QRectF(rect()), ui::Theme::Radius::well, ui::Theme::Radius::well);
    }
};

}  // namespace

CorrectionQuestion::CorrectionQuestion(const HeadphoneAsk& ask, std::function<void(bool assign)> answer, QWidget* parent)
    : QWidget(parent), ask_(ask) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 0, 4, 0);
    column->setSpacing(0);
    auto* title = new InkText(QString::fromStdString(AppMessage::filled("%@ loaded", {ask.preset.name}).text),
                              ui::Theme::TextSize::title, ui::Theme::ink, QFont::DemiBold, this);
    title->setCut(InkText::Cut::wrap);
    column->addWidget(title);
    auto* saved = new InkText(say("Saved as a preset and playing now."), ui::Theme::TextSize::callout,
                              ui::Theme::inkSecondary, QFont::Normal, this);
    saved->setCut(InkText::Cut::wrap);
    column->addWidget(saved);
    column->addSpacing(static_cast<int>(ui::Theme::Space::edge));

    auto* box = new Box(this);
    auto* inBox = new QVBoxLayout(box);
    const int pad = static_cast<int>(ui::Theme::Space::section);
    inBox->setContentsMargins(pad, pad, pad, pad);
    inBox->setSpacing(0);
    // Made empty because its text names the output, which `setOutput` fills in.
    question_ = new InkText({}, ui::Theme::TextSize::callout, ui::Theme::ink, QFont::DemiBold, box);
    question_->setCut(InkText::Cut::wrap);
    inBox->addWidget(question_);
    auto* under = new InkText(say("It then plays under every preset on this output, so your own presets stay yours."),
                              ui::Theme::TextSize::callout, ui::Theme::inkSecondary, QFont::Normal, box);
    under->setCut(InkText::Cut::wrap);
    inBox->addWidget(under);
    column->addWidget(box);
    column->addSpacing(static_cast<int>(ui::Theme::Space::edge));

    use_ = new ui::ActionButton(ui::ActionButton::Kind::main, say("Use as correction"), 34, false, this);
    // Each button holds its own copy of `answer`, which must be callable: invoking an empty
    // `std::function` throws.
    use_->onActivate = [answer] { answer(true); };
    keep_ = new ui::ActionButton(ui::ActionButton::Kind::control, say("Keep as a preset only"), 34, false, this);
    keep_->onActivate = [answer] { answer(false); };
    for (ui::ActionButton* button : {use_, keep_}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        column->addWidget(button);
        // The gap is added after the first button only, so it falls between the two.
        if (button == use_) column->addSpacing(static_cast<int>(ui::Theme::Space::item));
    }
    // Takes the spare height, keeping the content together at the top.
    column->addStretch(1);
    // Must follow the creation of `question_`, which it writes to.
    setOutput(std::nullopt);
}

// Replaces the whole sentence, so it can be called again whenever the output changes: "Speakers"
// gives "Always use it on Speakers?".
void CorrectionQuestion::setOutput(const std::optional<std::string>& name) {
    question_->setText(
        QString::fromStdString(AppMessage::filled("Always use it on %@?", {name.value_or(std::string())}).text));
}

QString CorrectionQuestion::question() const { return question_->text(); }

}  // namespace korvel::app
