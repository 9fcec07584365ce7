/*
 * Encodes bytes as Base64 and decodes a JSON member back, throwing on bad text.
 */
#include "app/sync/base64_member.h"

#include <QByteArray>

#include "base/json.h"

namespace korvel::app {

std::string base64(const std::string& bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

std::string unbase64(const korvel::json::Value& value, std::string_view key) {
    const std::string text = korvel::json::to_string(value, key);
    // Without the abort option Qt skips invalid characters, and damaged text would decode to other
    // bytes unnoticed.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw korvel::json::Error("invalid Base64 for `" + std::string(key) + "`");
    return decoded.decoded.toStdString();
}

}  // namespace korvel::app
