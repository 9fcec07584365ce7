// The cached text advance: every text in every font reads what the font's metrics measure,
// the first time, again while cached, and again after more texts than the cache keeps
// have pushed it out; texts alike in one font and different in another stay apart.
#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include <gtest/gtest.h>

#include "app/ui/kit/text/text_width.h"

namespace korvel::app::ui {
namespace {
namespace text_width_test {

TEST(TextWidth, EachTextInEachFontReadsItsOwnAdvanceCachedOrNot) {
    QFont regular("DejaVu Sans"), bold("DejaVu Sans"), large("DejaVu Sans");
    regular.setPixelSize(12);
    bold.setPixelSize(12);
    bold.setWeight(QFont::DemiBold);
    large.setPixelSize(15);
    const QFont fonts[] = {regular, bold, large};
    std::vector<QString> texts = {"", "63", "1 kHz", "16 kHz", "Band 2 · 120 Hz, +3 dB", "WWWW", "iiii"};
    for (int i = 0; i < 40; ++i) texts.push_back(QString("%1 Hz").arg(20 + 37 * i));
    // Three passes: measured, read from the cache, and read after every other text in
    // every font (more than the cache keeps) went through it.
    for (int pass = 0; pass < 3; ++pass)
        for (const QFont& font : fonts)
            for (const QString& text : texts)
                ASSERT_DOUBLE_EQ(textWidth(text, font), QFontMetricsF(font).horizontalAdvance(text))
                    << "pass " << pass << " \"" << text.toStdString() << "\" " << font.key().toStdString();
    EXPECT_GT(textWidth("16 kHz", large), textWidth("16 kHz", regular));
    EXPECT_NE(textWidth("WWWW", bold), textWidth("WWWW", regular));
}

}  // namespace text_width_test
}  // namespace
}  // namespace korvel::app::ui
