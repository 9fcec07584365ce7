#pragma once
// `HeadphonePicker`: the panel's headphone correction page, shown instead of the pages
// while the store browses headphones. Top to bottom: the back row "Headphone Correction"
// (Escape goes back too), the search field, a content area of fixed height and the data's
// credit. The content area shows, in this order of precedence: the question whether an
// installed correction becomes the output's, the personal fit, the introduction or a
// message, or the models found.
//
// A search goes out 0.25 s after the typing stops, for the text without surrounding
// spaces and tabs; one search is in flight at a time (the daemon's download slots are
// few) and the newest text goes out when it returns. Typing answers an open question as
// "Keep as a preset only". A click on a model installs its correction; every row waits
// until that ends. What the content area shows fades in on the window's frames whenever
// it changes (at once under reduced motion). All state lives only while the page is
// shown. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/client/latest_sender.h"
#include "app/runtime/task.h"
#include "app/store/sources/headphone_source.h"
#include "app/ui/kit/motion/animated.h"

class QLineEdit;

namespace korvel::app {

class CorrectionQuestion;
class HeadphoneRow;
class InkText;
class PersonalFit;
struct Taste;

namespace ui {
class ActionButton;
class BackRow;
class PanelScroll;
}  // namespace ui

class HeadphonePicker final : public QWidget {
public:
    static constexpr int height = 300, inset = 16;
    enum class Content { asking, fitting, text, list };

    HeadphonePicker(HeadphoneView& source, Executor& main, QWidget* parent = nullptr);
    ~HeadphonePicker() override;

    QLineEdit& field() const { return *field_; }
    ui::BackRow& back() const { return *back_; }
    Content content() const { return content_; }
    // The introduction or the message while the content area shows text.
    QString text() const;
    // "Try Again", shown under the message of a search that failed.
    ui::ActionButton& retry() const { return *retry_; }
    const std::vector<Headphone>& results() const { return results_; }
    std::vector<HeadphoneRow*> rows() const { return rows_; }
    CorrectionQuestion* question() const { return question_; }
    PersonalFit* fit() const { return fit_; }
    // The opacity the content area is drawn at now: below 1 while a change fades in.
    double contentOpacity() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Life;
    static Task<void> pauseThenSearch(std::shared_ptr<Life> life, std::string text);
    static Task<void> search(std::shared_ptr<Life> life, HeadphoneView& source, std::string text);
    static Task<void> install(std::shared_ptr<Life> life, HeadphoneView& source, Headphone headphone);
    void typed();
    void showResults(std::vector<Headphone> found, std::optional<std::string> message, bool failed = false);
    void setInstalling(const std::optional<Headphone>& headphone);
    void answer(bool assign);
    void openFit(const Headphone& headphone);
    void finishFit(const Taste& taste);
    void refresh();
    void fadeIn();

    HeadphoneView& source_;
    Executor& main_;
    std::shared_ptr<Life> life_;
    ScopedJob pausing_;
    LatestSender<std::string> searches_;
    bool took_ = false;
    std::vector<Headphone> results_;
    std::optional<std::string> message_;
    bool failed_ = false;  // the message is a failed search's
    std::optional<Headphone> installing_;
    Content content_ = Content::text;
    // What the content area showed last: its kind, the list's generation, the question.
    struct Shown {
        Content content;
        int results;
        const void* question;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> shown_;
    int generation_ = 0;
    ui::Animated fade_{1};
    ui::BackRow* back_;
    QLineEdit* field_;
    QWidget* area_;
    InkText* text_;
    ui::ActionButton* retry_;
    ui::PanelScroll* list_;
    QWidget* listRows_;
    std::vector<HeadphoneRow*> rows_;
    CorrectionQuestion* question_ = nullptr;
    PersonalFit* fit_ = nullptr;
};

}  // namespace korvel::app
