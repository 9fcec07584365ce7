#pragma once
// `TopColumn`: a column of rows packed at the top of the room it is given, each as tall as
// its lines need at that width. Aligning a plain column to the top would do the first but
// not the second: its rows would get the heights they ask for unwrapped, so words that wrap
// onto more lines than that would be cut. Main thread only.

#include <QVBoxLayout>

namespace korvel::app::settings {

class TopColumn final : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    void setGeometry(const QRect& room) override;
};

}  // namespace korvel::app::settings
