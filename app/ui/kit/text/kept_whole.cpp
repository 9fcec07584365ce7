/*
 * Takes a sentence apart at its spaces and rebuilds it in one pass, choosing the kind of space
 * before each word by the word in front of it and adding joiners inside words that look like
 * paths. No character but a space is ever replaced.
 */
#include "app/ui/kit/text/kept_whole.h"

#include <QStringList>

namespace korvel::app::ui {

namespace {

constexpr QChar kNoBreakSpace(0x00A0);
constexpr QChar kWordJoiner(0x2060);

// The units that follow a number in korvel's sentences.
bool isUnit(const QString& word) {
    static const QStringList units{"Hz", "kHz", "dB", "ms", "s", "%", "bit", "bits"};
    QString bare = word;
    while (!bare.isEmpty() && QString(".,;:)").contains(bare.back())) bare.chop(1);
    return units.contains(bare);
}

bool endsInDigit(const QString& word) { return !word.isEmpty() && word.back().isDigit(); }

// A file path, or a dotted setting's name ("default.clock.allowed-rates").
bool isPath(const QString& word) {
    if (word.contains('/')) return true;
    // Both neighbours must be letters, so "3.5" and a sentence's closing dot make no path. The
    // bounds keep both in range, and an empty word skips the loop.
    for (qsizetype c = 1; c + 1 < word.size(); ++c)
        if (word[c] == '.' && word[c - 1].isLetter() && word[c + 1].isLetter()) return true;
    return false;
}

}  // namespace

QString keptWhole(const QString& sentence) {
    QString out;
    out.reserve(sentence.size() + sentence.size() / 4);
    const QStringList words = sentence.split(' ');
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        if (i > 0) out += endsInDigit(words[i - 1]) && isUnit(word) ? kNoBreakSpace : QChar(' ');
        if (!isPath(word)) {
            out += word;
            continue;
        }
        for (qsizetype c = 0; c < word.size(); ++c) {
            out += word[c];
            const bool joins = word[c] == '/' || word[c] == '.' || word[c] == '-' || word[c] == '_';
            if (joins && c + 1 < word.size()) out += kWordJoiner;
        }
    }
    return out;
}

}  // namespace korvel::app::ui
