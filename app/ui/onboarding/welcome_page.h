#pragma once
// The first page: a small EQ curve that tours four named sound shapes on its own (each
// held 1.7 s, then eased into the next over 0.9 s) and that the user can reshape by
// dragging three handles, the name of the shape under it, and "Get started". Main thread
// only.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPainterPath>
#include <QWidget>

#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/onboarding/onboarding_page.h"

namespace korvel::app::ui {

class WelcomeGraph : public QWidget {
public:
    using Curve = std::array<double, 6>;
    static constexpr std::array<double, 6> xs = {0, 60, 130, 200, 262, 328};
    static constexpr std::array<int, 3> handles = {1, 3, 4};
    struct Shape {
        const char* name;
        Curve ys;
    };
    static const std::array<Shape, 4> shapes;

    // The curve `seconds` into the tour, and the index of the shape on show (or being left).
    static std::pair<Curve, int> tour(double seconds);
    static QPainterPath curve(const Curve& ys);

    explicit WelcomeGraph(QWidget* parent = nullptr);
    // The name on show: a shape's, or "Yours" once a handle was dragged.
    std::function<void(const QString&)> named = [](const QString&) {};
    // The curve on show: the user's once a handle was grabbed, else the tour's.
    const Curve& shown() const { return drawn_ ? *drawn_ : shown_; }
    bool drawn() const { return drawn_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool frame(double now);
    FrameSource::Subscription frames_;
    std::optional<double> start_;
    int index_ = 0;
    Curve shown_ = shapes[0].ys;
    std::optional<Curve> drawn_;
    std::optional<int> held_;
    bool missed_ = false;  // this drag started away from every handle
};

class Welcome : public OnboardingPage {
public:
    Welcome(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
    WelcomeGraph* graph() const { return graph_; }

private:
    WelcomeGraph* graph_;
};

}  // namespace korvel::app::ui
