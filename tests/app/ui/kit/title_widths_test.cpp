// Titles measured for a pop-up's width: a long run, measured on threads beside the main
// one, comes out as wide, title for title, as the main thread's own font metrics give.
#include <QApplication>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include "app/ui/kit/popup/title_widths.h"

using namespace korvel::app::ui;

TEST(TitleWidths, ALongRunMeasuredBesideTheMainThreadIsAsWideAsTheMainThreadMeasuresIt) {
    const QString stems[] = {QStringLiteral("Preset "), QStringLiteral("Wide WWW Mmm "), QStringLiteral("iiii lll "),
                             QStringLiteral("Café crème "), QStringLiteral("Straße Ærø "), QStringLiteral("Привет "),
                             QStringLiteral("Γειά "), QStringLiteral("AV To Wa fi fl ")};
    std::vector<QString> titles;
    for (int i = 0; i < 6000; ++i) titles.push_back(stems[i % std::size(stems)] + QString::number(i * 37));
    for (int size : {13, 11}) {
        QFont font = QApplication::font();
        font.setPixelSize(size);
        SCOPED_TRACE(size);
        const std::vector<double> measured = TitleWidths::measure(titles, font);
        ASSERT_EQ(measured.size(), titles.size());
        const QFontMetricsF metrics(font);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < titles.size(); ++i)
            if (measured[i] != metrics.horizontalAdvance(titles[i])) ++differing;
        EXPECT_EQ(differing, 0u);
    }
}

// Titles measured ahead for a layer's font are kept, once taken, as wide as the main
// thread measures them; those already kept are not measured again.
TEST(TitleWidths, TitlesMeasuredAheadAreKeptForTheirLayersFontOnceTaken) {
    QFont layer = QApplication::font();
    layer.setPixelSize(15);  // a font of its own, so that nothing kept before counts
    QFont drawn = layer;
    drawn.setPixelSize(13);
    std::vector<QString> titles;
    for (int i = 0; i < 3000; ++i) titles.push_back(QStringLiteral("Ahead %1 WAVE").arg(i * 7));
    TitleWidths::kept(layer).insert(titles.front(), -1.0);  // kept already: stays as it is
    TitleWidths::measureAhead(titles, layer, drawn);
    TitleWidths::takeAhead(layer);
    const QHash<QString, double>& kept = TitleWidths::kept(layer);
    const QFontMetricsF metrics(drawn);
    std::size_t wrong = 0;
    for (std::size_t i = 1; i < titles.size(); ++i)
        if (!kept.contains(titles[i]) || kept.value(titles[i]) != metrics.horizontalAdvance(titles[i])) ++wrong;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(kept.value(titles.front()), -1.0);
}
