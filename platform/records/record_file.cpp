/*
 * Turns records into file names and JSON text and back, and sorts the files of a zone by name.
 * Nothing here touches the disk; RecordFolder does the reading and writing around it. Both
 * directions are strict: a name must encode back to the very file name it came from, and a content
 * with an unknown key is refused whole. The reader does not compare the record's name with its
 * file's name, so a caller that needs them to agree checks that itself.
 */
#include "platform/records/record_file.h"

#include <openssl/evp.h>

#include <cctype>
#include <cmath>

#include "base/json.h"

namespace korvel::platform::records {

namespace {

std::string base64(std::string_view bytes) {
    // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8. The
    // encoder also writes a closing zero, which lands on the string's own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// Standard, padded Base64 only; none for anything else.
std::optional<std::string> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Checked beforehand because EVP_DecodeBlock itself tolerates white space around the text.
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return std::nullopt;
    std::string bytes(3 * (text.size() / 4), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // The decoder counts the padding as zero bytes.
    std::size_t padding = 0;
    // "QQ==" decodes to 3 bytes, of which 2 are padding, leaving the single byte "A". The length
    // is a multiple of four here, so a text that is not empty has a character before its last.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    bytes.resize(static_cast<std::size_t>(n) - padding);
    return bytes;
}

bool plain(unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_'; }

}  // namespace

// "a b" becomes "a%20b.record". '%', '.' and '/' are escaped too, so two names never share a file
// and no name can leave the folder or look hidden.
std::optional<std::string> record_file_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxRecordName) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string file;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // isalnum follows the C locale and may accept bytes from 0x80 up; the second test escapes
        // them in any locale.
        if (plain(byte) && byte < 0x80) {
            file += c;
        } else {
            file += '%';
            file += kHex[byte >> 4];
            file += kHex[byte & 0xF];
        }
    }
    return file + ".record";
}

// Decodes, then encodes the result again and compares. "%62.record" decodes to "b", whose file is
// "b.record", so it is refused; an empty or too long name fails the same comparison.
std::optional<std::string> record_name_of(std::string_view file_name) {
    constexpr std::string_view kEnding = ".record";
    if (!file_name.ends_with(kEnding)) return std::nullopt;
    file_name.remove_suffix(kEnding.size());
    std::string name;
    for (std::size_t i = 0; i < file_name.size(); ++i) {
        if (file_name[i] != '%') {
            name += file_name[i];
            continue;
        }
        // Both digits must be there: a stem ending in "%4" is refused.
        if (i + 2 >= file_name.size()) return std::nullopt;
        const auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
        const int high = hex(file_name[i + 1]), low = hex(file_name[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        name += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Only the one spelling the folder writes.
    if (record_file_name(name) != std::string(file_name) + std::string(kEnding)) return std::nullopt;
    return name;
}

ZoneFile zone_file(std::string_view name) {
    using Kind = ZoneFile::Kind;
    constexpr std::string_view kSuffix = ".record";
    // The working-file tests come before the ".record" test, since a hidden file can end in
    // ".record" too. Claimed copies begin with '.' and so land here.
    if (name.empty() || name.front() == '.' || name.front() == '~') return {Kind::partial, {}};
    for (std::string_view ending : {".tmp", ".part", ".partial", ".!sync", "~tmp", ".crdownload"})
        if (name.ends_with(ending)) return {Kind::partial, {}};
    if (name.find(".record.tmp-") != std::string_view::npos) return {Kind::partial, {}};
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return {Kind::other, {}};
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
    // Syncthing's form keeps the copy's extension after its mark.
    if (const auto mark = stem.find(".sync-conflict-"); mark != std::string_view::npos && mark > 0)
        return {Kind::conflictCopy, std::string(stem.substr(0, mark)) + std::string(kSuffix)};
    // The others add " (... conflicted copy ...)" or " (SFConflict ...)" before it.
    if (stem.ends_with(')')) {
        // The last " (" is taken, so an earlier bracket in the name stays part of the record
        // file's name.
        const auto open = stem.rfind(" (");
        if (open != std::string_view::npos && open > 0) {
            // Leaves out " (" and the closing ')'. In "x (SFConflict a)", 16 long with `open` at
            // 1, this takes 16 - 1 - 3 = 12 characters from 3: "SFConflict a".
            const std::string_view inside = stem.substr(open + 2, stem.size() - open - 3);
            if (inside.find("conflicted copy") != std::string_view::npos || inside.starts_with("SFConflict "))
                return {Kind::conflictCopy, std::string(stem.substr(0, open)) + std::string(kSuffix)};
        }
    }
    // Decided by the ending alone: "a b.record" counts as a record here, though record_file_name
    // never makes that name.
    return {Kind::record, {}};
}

std::string record_file_text(const CloudRecord& record) {
    json::Value value = json::Value::object();
    value["name"] = record.name;
    value["type"] = record.type;
    // A record without a tag gets an empty one, which read_record_file refuses; RecordFolder::save
    // sets a new tag before it calls this.
    value["tag"] = record.tag.value_or("");
    // A missing body leaves the key out while an empty one is written as "", so the two stay apart
    // when read back.
    if (record.body) value["body"] = base64(*record.body);
    if (record.modified) value["modified"] = *record.modified;
    return json::write(value);
}

std::optional<CloudRecord> read_record_file(std::string_view text) {
    try {
        const json::Value value = json::parse(text);
        json::expect_object(value, "a record");
        for (const auto& [key, member] : value.items()) {
            (void)member;
            if (key != "name" && key != "type" && key != "tag" && key != "body" && key != "modified") return std::nullopt;
        }
        CloudRecord record;
        record.name = json::to_string(json::need(value, "name"), "name");
        record.type = json::to_string(json::need(value, "type"), "type");
        record.tag = json::to_string(json::need(value, "tag"), "tag");
        if (record.name.empty() || record.name.size() > kMaxRecordName || record.tag->empty()) return std::nullopt;
        if (const json::Value* body = json::find(value, "body")) {
            record.body = unbase64(json::to_string(*body, "body"));
            if (!record.body) return std::nullopt;
        }
        if (const json::Value* modified = json::find(value, "modified")) {
            record.modified = json::to_f64(*modified, "modified");
            // A NaN compares false with everything, so it would pass RecordFolder's test for times
            // too far in the future.
            if (!std::isfinite(*record.modified)) return std::nullopt;
        }
        return record;
    } catch (const json::Error&) {
        // A json::Error from the parsing or from a conversion above ends as none, like the other
        // refusals.
        return std::nullopt;
    }
}

}  // namespace korvel::platform::records
