#pragma once
// The pairing link as a QR code: the image (error correction M, four white modules
// around it), the small code in the Remote tab that grows when clicked or when Return or
// Space is pressed on it, and the grown code over the whole settings window that a click
// anywhere or Esc shrinks again. Both are drawn on a white rounded plate without
// smoothing, so the modules stay sharp at any size. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace korvel::app::settings {

namespace QRCode {
inline constexpr int quietModules = 4;
// The code of `text`'s UTF-8 bytes, `scale` pixels a module; none when the text does not
// fit a code.
std::optional<QImage> image(const std::string& text, int scale);
}  // namespace QRCode

// The plate's side: 110 small, 2.9 times that grown.
inline constexpr double qrSide = 110, qrGrownFactor = 2.9, qrGrownMargin = 8;

// Draws the code of `url` on its plate in `square`; `factor` scales the corner radius.
void paintPlate(QPainter& painter, const QRectF& square, const QImage& code, double factor);

class SmallQR : public QWidget {
public:
    // `grow` is called when the user asks for the bigger code; `grown` tells whether it shows.
    SmallQR(std::string url, std::function<void()> grow, std::function<bool()> grown, QWidget* parent = nullptr);
    const std::string& url() const { return url_; }
    // The code as drawn (for tests and the grown view).
    const std::optional<QImage>& code() const { return code_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string url_;
    std::optional<QImage> code_;
    std::function<void()> grow_;
    std::function<bool()> grown_;
};

// The code of `text` laid over `window`, above everything, with its plate's top-left
// corner on the small code's, pushed back inside the window by 8 points; `shrink` is
// called on a click or Esc.
class GrownQR : public QWidget {
public:
    GrownQR(QWidget* window, const SmallQR& from, const std::string& text, std::function<void()> shrink);
    QRectF plate() const { return plate_; }
    // The plate's place for a small code at `small` in a window of `size`.
    static QRectF placed(const QRectF& small, const QSizeF& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<const SmallQR> from_;
    std::optional<QImage> code_;
    QRectF plate_;
    std::function<void()> shrink_;
};

}  // namespace korvel::app::settings
