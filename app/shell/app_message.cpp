#include "app/shell/app_message.h"

#include <QCoreApplication>

#include "app/client/zov_error.h"

namespace korvel::app {

std::string localized(const std::string& english) {
    // Qt's translators use the English sentence as the key; with none installed it comes back.
    return QCoreApplication::translate("korvel", english.c_str()).toStdString();
}

AppMessage AppMessage::english_(const std::string& sentence) { return AppMessage{localized(sentence), sentence}; }

AppMessage AppMessage::failure(const std::exception& error) {
    if (const auto* zov = dynamic_cast<const ZovError*>(&error)) {
        if (zov->shown) return *zov->shown;
        return AppMessage{zov->message, zov->message};
    }
    return AppMessage{error.what(), error.what()};
}

}  // namespace korvel::app
