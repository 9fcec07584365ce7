/*
 * Turns the key file's state into JSON and back, and carries it to and from disk. KeyFile::read is
 * strict and throws on the first thing it cannot accept; readKeyFile catches that, moves the file
 * out of the way and reports that there is none. An error string from readKeyFile therefore means
 * that the file could not be examined or moved, while an empty optional means that a fresh start
 * is possible. Names written by text must be ones that read knows, so the two change together.
 */
#include "app/sync/key_file.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <QByteArray>

#include "base/whole_file.h"

namespace korvel::app {

namespace {

using Value = korvel::json::Value;
namespace js = korvel::json;

// These names are the stored format and have to match the ones read compares against.
const char* phaseName(KeyFile::Phase phase) {
    switch (phase) {
        case KeyFile::Phase::fetched: return "fetched";
        case KeyFile::Phase::seeded: return "seeded";
        case KeyFile::Phase::done: return "done";
        case KeyFile::Phase::fetching: break;
    }
    return "fetching";
}

// The file's text, or why it cannot be had.
std::variant<std::string, std::string> load(const std::filesystem::path& path, std::uintmax_t size) {
    // The size is checked before the content is read into memory; a file of exactly kMaxKeyFile
    // bytes still loads. Both alternatives of the result are strings, so the index has to say
    // which one is meant.
    if (size > kMaxKeyFile)
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      "the file is larger than " + std::to_string(kMaxKeyFile) + " bytes");
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::variant<std::string, std::string>(std::in_place_index<1>, "it cannot be opened");
    std::ostringstream text;
    text << in.rdbuf();
    return std::variant<std::string, std::string>(std::in_place_index<0>, text.str());
}

}  // namespace

// Only the writer is set, to a new UUID; everything else keeps its default.
KeyFile KeyFile::fresh() {
    KeyFile f;
    f.writer = newUuid();
    return f;
}

bool KeyFile::setAside(const std::string& name, Quarantined entry) {
    // When the quarantine is full, a name already in it can still be replaced, but a new name is
    // turned away with false.
    if (!quarantine.contains(name) && quarantine.size() >= kMaxQuarantine) return false;
    quarantine[name] = std::move(entry);
    return true;
}

std::string KeyFile::text() const {
    Value q = Value::object();
    for (const auto& [name, entry] : quarantine) {
        Value e = Value::object();
        e["reason"] = entry.reason == Quarantined::Reason::invalid ? "invalid" : "conflicting";
        // The bytes may be invalid JSON or not even text, so they are stored as Base64. An entry
        // without bytes gets no json field.
        if (entry.json)
            e["json"] = QByteArray(entry.json->data(), static_cast<qsizetype>(entry.json->size())).toBase64().toStdString();
        q[name] = std::move(e);
    }
    // Upper case is used only in the file; the member stays as it is, and read passes the text
    // through uuidText again.
    std::string upperWriter = writer;
    for (char& c : upperWriter) c = char(std::toupper(static_cast<unsigned char>(c)));
    return js::write(Value{{"ledger", ledger.toJson()}, {"phase", phaseName(phase)}, {"writer", upperWriter}, {"quarantine", q}});
}

KeyFile KeyFile::read(std::string_view text) {
    const Value value = js::parse(text);
    js::expect_object(value, "a key file");
    KeyFile f;
    f.ledger = KeyLedger::fromJson(js::need(value, "ledger"));
    const std::string phase = js::to_string(js::need(value, "phase"), "phase");
    if (phase == "fetching")
        f.phase = Phase::fetching;
    else if (phase == "fetched")
        f.phase = Phase::fetched;
    else if (phase == "seeded")
        f.phase = Phase::seeded;
    else if (phase == "done")
        f.phase = Phase::done;
    else
        throw js::Error("unknown phase `" + js::excerpt(phase) + "`");
    auto writer = uuidText(js::to_string(js::need(value, "writer"), "writer"));
    if (!writer) throw js::Error("`writer` is not a UUID");
    f.writer = *writer;
    const Value& q = js::need(value, "quarantine");
    js::expect_object(q, "the quarantine");
    for (const auto& [name, entry] : q.items()) {
        js::expect_object(entry, name);
        Quarantined out;
        const std::string reason = js::to_string(js::need(entry, "reason"), "reason");
        if (reason == "invalid")
            out.reason = Quarantined::Reason::invalid;
        else if (reason == "conflicting")
            out.reason = Quarantined::Reason::conflicting;
        else
            throw js::Error("unknown reason `" + js::excerpt(reason) + "`");
        // A missing json field and a null one both mean that no bytes were kept.
        if (const Value* body = js::find(entry, "json"); body && !body->is_null()) {
            // By default Qt skips characters that are not Base64; with this option they fail the
            // decoding, so damaged bytes are not taken for the original ones.
            auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(js::to_string(*body, "json")),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) throw js::Error("invalid Base64 for `json`");
            out.json = decoded.decoded.toStdString();
        }
        // Going through setAside applies the same size limit to a quarantine that comes from disk.
        f.setAside(name, std::move(out));
    }
    return f;
}

std::variant<std::optional<KeyFile>, std::string> readKeyFile(const std::filesystem::path& path,
                                                              const std::function<void(const std::string&)>& log) {
    using Result = std::variant<std::optional<KeyFile>, std::string>;
    std::error_code error;
    // Links are not followed, so a symbolic link at this path counts as not a plain file, and the
    // rename below moves the link and not what it points to.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error == std::errc::no_such_file_or_directory || status.type() == std::filesystem::file_type::not_found)
        return Result(std::optional<KeyFile>());
    // A file that could not be examined is left in place, since nothing has shown its content to
    // be bad.
    if (error) return Result(error.message());
    std::string reason;
    if (status.type() != std::filesystem::file_type::regular) {
        reason = "not a plain file";
    } else {
        const auto size = std::filesystem::file_size(path, error);
        if (error) return Result(error.message());
        auto loaded = load(path, size);
        if (loaded.index() == 1) {
            reason = std::get<1>(loaded);
        } else {
            try {
                return Result(std::optional<KeyFile>(KeyFile::read(std::get<0>(loaded))));
            } catch (const std::exception& e) {
                reason = e.what();
            }
        }
    }
    std::filesystem::path aside = path;
    aside += ".unreadable";
    // The new name adds to the old one: keys.json would become keys.json.unreadable. A file
    // already there from an earlier time is replaced, so only the latest is kept.
    std::filesystem::rename(path, aside, error);
    // The old file still stands at path here, so the caller gets an error and not the empty result
    // that means a fresh start.
    if (error) return Result(reason + "; it could not be set aside: " + error.message());
    if (log) log("korvel: the sync key ledger did not read (" + reason + "); it is kept as " + aside.filename().string() +
                 " and sync starts over from the folder");
    return Result(std::optional<KeyFile>());
}

std::optional<std::string> writeKeyFile(const std::filesystem::path& path, const KeyFile& file) {
    std::error_code error;
    // A directory that already exists is not an error. The function returns nothing on success and
    // the error's text otherwise.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return error.message();
    if (auto failed = write_whole_file(path, file.text())) return failed->text();
    return std::nullopt;
}

}  // namespace korvel::app
