/*
 * Builds each message as a pair, the sentence to show and its English form, translating the
 * template before any values go in.
 */
#include "app/shell/app_message.h"

#include <QCoreApplication>

#include "app/client/zov_error.h"

namespace korvel::app {

std::string localized(const std::string& english) {
    // Qt's translators use the English sentence as the key; with none installed it comes back.
    return QCoreApplication::translate("korvel", english.c_str()).toStdString();
}

AppMessage AppMessage::english_(const std::string& sentence) { return AppMessage{localized(sentence), sentence}; }

namespace {

std::string fill(const std::string& text, const std::vector<std::string>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Values are copied out and not scanned again: "%@, %@" with "a%@" and "b" gives "a%@, b".
        // Marks beyond the last value stay as written, and spare values are ignored.
        if (text.compare(at, 2, "%@") == 0 && next < values.size()) {
            out += values[next++];
            ++at;
        } else {
            out += text[at];
        }
    }
    return out;
}

}  // namespace

AppMessage AppMessage::filled(const std::string& english, const std::vector<std::string>& values) {
    // Values go in by position, so a translation has to keep them in the English order.
    return AppMessage{fill(localized(english), values), fill(english, values)};
}

AppMessage AppMessage::failure(const std::exception& error) {
    if (const auto* zov = dynamic_cast<const ZovError*>(&error)) {
        if (zov->shown) return *zov->shown;
        // Without a prepared message, the error's own sentence serves as both forms, untranslated.
        return AppMessage{zov->message, zov->message};
    }
    return AppMessage{error.what(), error.what()};
}

}  // namespace korvel::app
