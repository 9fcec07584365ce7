/*
 * Stores the list of seen tracks as JSON text, reading, replacing and deleting it on one queue.
 * load(), write() and forget() just post jobs, so a forget also removes what earlier writes made,
 * while a later write creates the file anew. Reading goes through readCapped and decode; when
 * either throws for an existing file, readNow tries to rename it, so one bad row costs the whole
 * list. files() decides what belongs to the history, for both deleting and checking for leftovers.
 * The jobs share file_ and saving_ without a lock because they run one after another.
 */
#include "app/store/seen_music_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <future>
#include <stdexcept>
#include <system_error>

#include "app/support/reference_date.h"
#include "app/system/user_folders.h"
#include "base/json.h"
#include "base/whole_file.h"

namespace korvel::app {

namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// asideName() builds names from this prefix and files() finds them by it, so copies set aside
// under another prefix would be missed by a forget.
constexpr std::string_view kAsidePrefix = "seen-music.corrupt-";
// Throwing here gives up the whole decode, not just the row. Rows count from 0, and the text
// carries the key and the reason but not the row's values, as in "row 2: title is not text".
[[noreturn]] void damaged(std::size_t row, std::string_view why) {
    throw std::runtime_error("row " + std::to_string(row) + ": " + std::string(why));
}

std::string requiredText(const korvel::json::Value& object, const char* key, std::size_t row) {
    const korvel::json::Value* value = korvel::json::find(object, key);
    if (!value || !value->is_string()) damaged(row, std::string(key) + " is not text");
    return value->get<std::string>();
}

std::optional<std::string> optionalText(const korvel::json::Value& object, const char* key, std::size_t row) {
    const korvel::json::Value* value = korvel::json::find(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) damaged(row, std::string(key) + " is not text");
    return value->get<std::string>();
}

// An unset value writes no key at all, which optionalText() reads back as unset.
void put(korvel::json::Value& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// The file's bytes: a regular file only, opened without blocking, at most `limit`
// bytes. Throws std::system_error (ENOENT when there is no file).
std::string readCapped(const fs::path& file, std::size_t limit) {
    // Without O_NONBLOCK, opening a FIFO that nobody writes to would hang the queue before the
    // file type could be checked.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
    const std::unique_ptr<int, void (*)(int*)> closing(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "stat");
    if (!S_ISREG(info.st_mode)) throw std::system_error(EINVAL, std::generic_category(), "not a file");
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "read");
        if (n == 0) return bytes;
        // Checked before appending, so `bytes` never outgrows the limit: with 16 MiB, exactly
        // 16777216 bytes pass and one more throws. Counting what is read also covers a file that
        // grows after fstat.
        if (bytes.size() + static_cast<std::size_t>(n) > limit)
            throw std::system_error(EFBIG, std::generic_category(), "too long");
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

SeenMusicFile::SeenMusicFile(fs::path file)
    : file_(std::move(file)), saving_("saving the music you played"), queue_("korvel-seen-mus") {}

SeenMusicFile::~SeenMusicFile() {
    // The writes asked for land before the keeper goes.
    std::promise<void> drained;
    std::future<void> done = drained.get_future();
    // The queue runs jobs in order, so this marker is reached once the ones posted earlier have
    // run; that also keeps the `this` they captured valid.
    queue_.post([&drained] { drained.set_value(); });
    done.wait();
}

std::string SeenMusicFile::encode(const std::vector<SeenTrack>& rows) {
    korvel::json::Value list = korvel::json::Value::array();
    for (const SeenTrack& row : rows) {
        korvel::json::Value object = korvel::json::Value::object();
        object["service"] = row.service;
        put(object, "track", row.track);
        put(object, "album", row.album);
        put(object, "artist", row.artist);
        if (row.compilation) object["compilation"] = *row.compilation;
        object["title"] = row.title;
        put(object, "albumName", row.albumName);
        put(object, "artistName", row.artistName);
        object["lastSeen"] = secondsSinceReference(row.lastSeen);
        list.push_back(std::move(object));
    }
    return korvel::json::write(list);
}

std::vector<SeenTrack> SeenMusicFile::decode(std::string_view text) {
    const korvel::json::Value list = korvel::json::parse(text);
    if (!list.is_array()) throw std::runtime_error("not a list of rows");
    std::vector<SeenTrack> rows;
    rows.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const korvel::json::Value& object = list[i];
        if (!object.is_object()) damaged(i, "not an object");
        SeenTrack row;
        row.service = requiredText(object, "service", i);
        row.title = requiredText(object, "title", i);
        row.track = optionalText(object, "track", i);
        row.album = optionalText(object, "album", i);
        row.artist = optionalText(object, "artist", i);
        row.albumName = optionalText(object, "albumName", i);
        row.artistName = optionalText(object, "artistName", i);
        if (const korvel::json::Value* flag = korvel::json::find(object, "compilation")) {
            if (!flag->is_boolean()) damaged(i, "compilation is not true or false");
            row.compilation = flag->get<bool>();
        }
        const korvel::json::Value* seen = korvel::json::find(object, "lastSeen");
        // The tests run left to right, so get<double>() is reached for a number alone; an infinite
        // or NaN value has no point in time and is refused.
        if (!seen || !seen->is_number() || !std::isfinite(seen->get<double>())) damaged(i, "lastSeen is not a number");
        row.lastSeen = fromReference(seen->get<double>());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string SeenMusicFile::asideName(system_clock::time_point now) {
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    // Hyphens stand where a time has colons: 06:07:08 UTC becomes T06-07-08Z. With a four-digit
    // year the 20 characters and the terminator fit the buffer.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", &utc);
    return std::string(kAsidePrefix) + stamp + ".json";
}

SeenMusicFile::Loaded SeenMusicFile::readNow() {
    Loaded out;
    try {
        out.rows = decode(readCapped(file_, byteLimit));
        return out;
    } catch (const std::system_error& error) {
        // std::system_error is caught ahead of its base std::exception so that a missing file can
        // be told apart: it returns empty with no problem, and nothing is renamed.
        if (error.code() == std::errc::no_such_file_or_directory) return out;
        logFailure("reading the music you played", error);
    } catch (const std::exception& error) {
        logFailure("reading the music you played", error);
    }
    std::error_code moved;
    fs::rename(file_, file_.parent_path() / asideName(system_clock::now()), moved);
    if (moved) logFailure("setting aside the music you played", std::system_error(moved));
    // `unreadable` means the damaged file still has its name. write() does not check for this, so
    // whoever receives it has to hold back writes to keep that file.
    out.problem = moved ? SeenProblem::unreadable : SeenProblem::setAside;
    return out;
}

void SeenMusicFile::load(std::function<void(Loaded)> done) {
    queue_.post([this, done = std::move(done)] {
        Loaded out = readNow();
        // Listed after the read, so that a copy it set aside is counted.
        out.onDisk = anyOnDisk();
        done(std::move(out));
    });
}

std::vector<fs::path> SeenMusicFile::files() const {
    std::vector<fs::path> found;
    const std::string name = file_.filename().string();
    for (const fs::directory_entry& entry : fs::directory_iterator(file_.parent_path())) {
        const std::string entryName = entry.path().filename().string();
        // A write's temporary sibling ("seen-music.json.tmp") stays behind when the
        // program ends in the middle of a write; it holds the history too.
        const bool temporary = entryName.rfind(name + ".tmp", 0) == 0;
        if (entryName == name || temporary || entryName.rfind(kAsidePrefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

bool SeenMusicFile::anyOnDisk() const {
    try {
        return !files().empty();
    } catch (const fs::filesystem_error& error) {
        // A missing folder proves there are no files. Any other failure, such as a denied listing,
        // proves nothing, so it counts as files present and forgetNow() can't report success.
        return error.code() != std::errc::no_such_file_or_directory;
    }
}

void SeenMusicFile::write(std::vector<SeenTrack> rows) {
    queue_.post([this, rows = std::move(rows)] {
        try {
            UserFiles::disk().makeFolder(file_.parent_path());
            WholeFileOptions options;
            options.mode = 0600;
            // An error of 0 would make a std::system_error whose code means success, so EIO stands
            // in for it.
            if (auto failure = write_whole_file(file_, encode(rows), options))
                throw std::system_error(failure->error ? failure->error : EIO, std::generic_category(), failure->step);
            saving_.worked();
        } catch (const std::exception& error) {
            saving_.failed(error);
        }
    });
}

bool SeenMusicFile::forgetNow() {
    std::vector<fs::path> found;
    try {
        found = files();
    } catch (const fs::filesystem_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return true;
        saving_.failed(error);
        return false;
    }
    for (const fs::path& item : found) {
        std::error_code removed;
        fs::remove(item, removed);
        // This is an error code, so true means failure; an item already gone sets none and passes.
        // Stopping here leaves the later items in place.
        if (removed) {
            saving_.failed(std::system_error(removed));
            return false;
        }
    }
    // Lists again, since a fresh listing shows whether files appeared in the meantime.
    if (anyOnDisk()) {
        saving_.failed(std::system_error(EIO, std::generic_category()));
        return false;
    }
    saving_.worked();
    return true;
}

void SeenMusicFile::forget(std::function<void(bool)> done) {
    queue_.post([this, done = std::move(done)] { done(forgetNow()); });
}

}  // namespace korvel::app
