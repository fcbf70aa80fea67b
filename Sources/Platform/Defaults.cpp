/*
 * Keeps settings as a JSON object in memory and mirrors it to one file. The constructor loads the
 * file and decides whether saving is allowed at all; after that the file is only written. Lookups
 * take the mutex, try the stored values and then the registered ones. Changes go through set and
 * remove, which hand the whole object to save while holding the mutex and put the old values back
 * if it fails.
 */
#include "Defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Folders.h"
#include "JSONInput.h"

namespace vesk {

namespace {

std::string systemMessage(const std::string &what, int error) { return what + ": " + std::strerror(error); }

DefaultsError systemError(const std::string &what, int error) {
    return DefaultsError(systemMessage(what, error), std::strerror(error));
}

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool writeAll(int fd, const std::string &bytes) {
    // A write may take only part of the bytes, so the loop goes on from `done`; a call interrupted
    // by a signal is simply repeated.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero-byte write does not set errno, and the caller builds its message from it.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Defaults::Defaults(std::filesystem::path file) : file_(std::move(file)), values_(nlohmann::json::object()) {
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        // A file that does not exist yet is the normal first start and leaves saving allowed. One
        // that exists but cannot be opened, or whose state cannot be determined, blocks it.
        std::error_code error;
        if (std::filesystem::exists(file_, error) || (error && error != std::errc::no_such_file_or_directory))
            blocked_ = "Defaults file cannot be read: " + file_.string();
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json_input::parse(text.str());
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    auto aside = file_;
    aside += ".bad";
    if (::rename(file_.c_str(), aside.c_str()) != 0)
        blocked_ = systemMessage("Defaults file is damaged and cannot be moved aside: " + file_.string(), errno);
}

Defaults &Defaults::standard() {
    static Defaults defaults(Folders::preferences() / "defaults.json");
    return defaults;
}

void Defaults::registerDefaults(const nlohmann::json &fallbacks) {
    if (!fallbacks.is_object()) return;
    std::lock_guard lock(mutex_);
    for (const auto &[key, value] : fallbacks.items()) registered_[key] = value;
}

std::optional<nlohmann::json> Defaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    // A stored null counts as present and hides the registered value.
    if (auto it = values_.find(key); it != values_.end()) return *it;
    if (auto it = registered_.find(key); it != registered_.end()) return *it;
    return std::nullopt;
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    auto v = value(key);
    // The type is checked after the fallback was chosen: a stored number under this key gives
    // none, even when a string is registered for it.
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> Defaults::boolean(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> Defaults::number(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::expected<void, DefaultsError> Defaults::set(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    // A full copy is taken because save writes values_ itself, so the change has to be in place
    // before its outcome is known.
    auto previous = values_;
    values_[std::string(key)] = std::move(value);
    auto saved = save();
    if (!saved) values_ = std::move(previous);
    return saved;
}

std::expected<void, DefaultsError> Defaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // Removing an absent key succeeds without touching the disk, even when saving is blocked.
    if (it == values_.end()) return {};
    auto previous = values_;
    values_.erase(std::string(key));
    auto saved = save();
    if (!saved) values_ = std::move(previous);
    return saved;
}

std::expected<void, DefaultsError> Defaults::save() const {
    if (blocked_) return std::unexpected(DefaultsError(*blocked_));
    const auto directory = file_.parent_path();
    std::error_code error;
    if (!directory.empty()) {
        std::filesystem::create_directories(directory, error);
        if (error)
            return std::unexpected(
                DefaultsError("Cannot create " + directory.string() + ": " + error.message(), error.message()));
    }
    // The temporary file sits in the same folder as the target, because rename replaces a file
    // atomically only within one file system.
    std::string temp = file_.string() + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(systemError("Cannot save defaults to " + file_.string(), errno));
    const std::string bytes = values_.dump(2) + "\n";
    // The bytes are synced before the rename, so that the final name does not come to refer to
    // data that has not reached the disk.
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        // close and unlink may change errno, so it is kept first.
        int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(systemError("Cannot save defaults to " + file_.string(), saved));
    }
    // When close fails the rename is not attempted, and the previous file stays as it was.
    if (::close(fd) != 0 || ::rename(temp.c_str(), file_.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        return std::unexpected(systemError("Cannot save defaults to " + file_.string(), saved));
    }
    // The rename is durable only once the directory is synced; a failure here loses nothing.
    if (int dir = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace vesk
