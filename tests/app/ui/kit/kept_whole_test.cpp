// A sentence wrapped across a narrow line, as the panel's rate line and its cards wrap
// theirs: Qt's own line breaking, given the kept text, ends lines between words only, never
// inside a number and its unit or inside a path or a dotted setting's name; the plain
// sentence, at the same widths, is split there.
#include <QFont>
#include <QFontMetricsF>
#include <QStringList>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "app/ui/kit/text/kept_whole.h"

namespace korvel::app::ui {
namespace {
namespace kept_whole_test {

// The lines Qt's word wrap makes of `text` at `width`, as the text reads.
QStringList wrapped(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        QString part = text.mid(line.textStart(), line.textLength());
        part.remove(QChar(0x2060));
        part.replace(QChar(0x00A0), ' ');
        lines << part.trimmed();
    }
    layout.endLayout();
    return lines;
}

// Where the lines split what must stay whole, at any width from 120 to 420 pixels.
std::vector<std::string> splits(const QString& text, const QFont& font) {
    const QStringList whole{"48 kHz", "44.1 kHz", "~/.config/pipewire/pipewire.conf.d/", "default.clock.allowed-rates"};
    std::vector<std::string> found;
    for (int width = 120; width <= 420; ++width) {
        const QStringList lines = wrapped(text, font, width);
        const QString joined = lines.join('\n');
        for (const QString& piece : whole) {
            // A piece wider than the line must break somewhere: not counted.
            if (QFontMetricsF(font).horizontalAdvance(piece) >= width) continue;
            for (qsizetype cut = 1; cut < piece.size(); ++cut) {
                QString broken = piece;
                broken[cut] == ' ' ? broken.replace(cut, 1, "\n") : broken.insert(cut, '\n');
                if (joined.contains(broken))
                    found.push_back(std::to_string(width) + " px: " + broken.replace('\n', '|').toStdString());
            }
        }
    }
    return found;
}

TEST(KeptWhole, AWrappedSentenceNeverSplitsANumberFromItsUnitOrAPath) {
    const QString sentence =
        "PipeWire allows only 48 kHz, so this 44.1 kHz track is resampled to 48 kHz: add 44100 to "
        "default.clock.allowed-rates in a file in ~/.config/pipewire/pipewire.conf.d/ and restart PipeWire.";
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    const QString kept = keptWhole(sentence);
    // It reads the same.
    QString read = kept;
    read.remove(QChar(0x2060));
    read.replace(QChar(0x00A0), ' ');
    EXPECT_EQ(read, sentence);
    EXPECT_FALSE(splits(sentence, font).empty()) << "the plain sentence never split: the widths show nothing";
    const auto found = splits(kept, font);
    EXPECT_TRUE(found.empty()) << found.size() << " splits, the first: " << found.front();
    // Words that are not a number's unit still break as words do.
    EXPECT_EQ(keptWhole("Band 2 is on"), "Band 2 is on");
    EXPECT_EQ(keptWhole("-3 dB, 10 s."), QString("-3") + QChar(0x00A0) + "dB, 10" + QChar(0x00A0) + "s.");
}

}  // namespace kept_whole_test
}  // namespace
}  // namespace korvel::app::ui
