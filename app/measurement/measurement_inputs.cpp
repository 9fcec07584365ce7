/*
 * Turns the audio server's sources into the list offered for recording. Entries keep their order,
 * and one with an unusable uid is skipped whole, since a shortened uid would no longer match its
 * source.
 */
#include "app/measurement/measurement_inputs.h"

#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

namespace korvel::app {

namespace {

constexpr std::size_t kLongestUid = 1024;
constexpr int kMostCharacters = 128;
constexpr qsizetype kMostCodePoints = 256;
constexpr qsizetype kMostBytes = 512;

}  // namespace

std::string inputName(const std::string& name) {
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int count = 0; count < kMostCharacters; ++count) {
        const qsizetype next = characters.toNextBoundary();
        if (next < 0) break;
        const QString kept = text.left(next);
        // Both limits are measured on the whole prefix, so end stays at the last boundary that
        // fits: of emoji with 7 code points and 25 bytes each, 20 are kept (500 bytes), as a 21st
        // would make 525.
        if (kept.toUcs4().size() > kMostCodePoints || kept.toUtf8().size() > kMostBytes) break;
        end = next;
    }
    return text.left(end).toStdString();
}

std::vector<Microphone> measurementInputs(const std::vector<audio::MicrophoneInfo>& sources) {
    std::vector<Microphone> out;
    for (const auto& source : sources) {
        if (source.uid.empty() || source.uid.size() > kLongestUid) continue;
        std::string name = inputName(source.name);
        out.push_back(Microphone{source.uid, name.empty() ? "Computer input" : std::move(name)});
    }
    return out;
}

}  // namespace korvel::app
