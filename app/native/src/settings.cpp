// Reading picks the settings file when something exists at its path, else the older file.
// Writing goes through a temporary file in the same folder and a rename, so a failed write
// leaves the old content whole. One process-wide lock covers every read-change-write and
// every write, the key move's included.
#include "app/native/src/settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/secret_store/api_key_store.hpp"
#include "platform/text/utf8.hpp"

namespace orderlens {
namespace {

namespace fs = std::filesystem;

std::mutex& settings_file_lock() {
    static std::mutex lock;
    return lock;
}

const char* non_empty_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

Error os_error(int number) {
    return Error(fmt::format("{} (os error {})", std::generic_category().message(number), number));
}

enum class Source { None, SettingsFile, OlderFile };

struct Loaded {
    SavedSettings settings;
    Source source = Source::None;
    bool understood = true;  // false: the chosen file could not be read or parsed
};

bool exists_at(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::status(path, error));
}

std::optional<std::string> read_regular_file(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::status(path, error))) {
        return std::nullopt;  // a folder, a pipe or a device is not a settings file
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            ::close(fd);
            return count == 0 ? std::optional(std::move(text)) : std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

Loaded read_chosen_file() {
    Loaded loaded;
    std::optional<fs::path> path = settings_path();
    if (path && exists_at(*path)) {
        loaded.source = Source::SettingsFile;
    } else if ((path = older_settings_path()) && exists_at(*path)) {
        loaded.source = Source::OlderFile;
    } else {
        return loaded;
    }
    std::optional<SavedSettings> parsed;
    if (const auto text = read_regular_file(*path)) {
        parsed = parse_settings(*text);
    }
    loaded.understood = parsed.has_value();
    loaded.settings = parsed.value_or(SavedSettings{});
    return loaded;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

std::expected<void, Error> write_locked(const SavedSettings& settings) {
    const std::optional<fs::path> path = settings_path();
    if (!path) {
        return std::unexpected(Error("could not determine config directory"));
    }
    std::error_code error;
    fs::path target = *path;
    // A settings file that is a link stays a link: the rename replaces what it points to.
    if (fs::is_symlink(fs::symlink_status(target, error))) {
        if (fs::path resolved = fs::canonical(target, error); !error) {
            target = std::move(resolved);
        }
    }
    const fs::path folder = target.parent_path();
    fs::create_directories(folder, error);
    if (error) {
        return std::unexpected(os_error(error.value()));
    }

    const std::string text = serialise_settings(settings);
    std::string temporary =
        (folder / fmt::format(".{}.XXXXXX", target.filename().string())).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) {
        return std::unexpected(os_error(errno));
    }
    int failure = 0;
    if (!write_all(fd, text) || ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(os_error(failure));
    }
    // Makes the rename itself durable; a failure here loses nothing already written.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// The key move: a non-empty key found in a file goes into the credential store, and only once
// it is stored is the settings file written without it. A key whose storing failed stays in
// its file and, from the settings file, in the returned record, so that a later save writes it
// back rather than losing it. An empty key is dropped without writing anything.
Loaded load_locked() {
    Loaded loaded = read_chosen_file();
    SavedSettings& settings = loaded.settings;
    if (!settings.api_key) {
        return loaded;
    }
    if (settings.api_key->empty()) {
        settings.api_key.reset();
        return loaded;
    }
    if (store_api_key(*settings.api_key)) {
        settings.api_key.reset();
        (void)write_locked(settings);  // the key is safe; the next load retries a failed write
        return loaded;
    }
    if (loaded.source == Source::OlderFile) {
        settings.api_key.reset();
    }
    return loaded;
}

}  // namespace

std::optional<fs::path> settings_path() {
    fs::path base;
    if (const char* config = non_empty_environment("XDG_CONFIG_HOME");
        config != nullptr && fs::path(config).is_absolute()) {
        base = config;
    } else if (const char* home = non_empty_environment("HOME")) {
        base = fs::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / "brantelle" / "orderlens-gui" / "config" / "settings.json";
}

std::optional<fs::path> older_settings_path() {
    const char* home = non_empty_environment("HOME");
    if (home == nullptr) {
        return std::nullopt;
    }
    if (!utf8::is_valid(utf8::bytes_of(home))) {
        return std::nullopt;
    }
    return fs::path(home) / ".config" / "brantelle" / "orderlens-gui.json";
}

SavedSettings load_settings() {
    const std::lock_guard lock(settings_file_lock());
    return load_locked().settings;
}

std::expected<void, Error> save_settings_file(const SavedSettings& settings) {
    const std::lock_guard lock(settings_file_lock());
    return write_locked(settings);
}

std::expected<void, Error> update_settings_file(const std::function<void(SavedSettings&)>& change) {
    const std::lock_guard lock(settings_file_lock());
    Loaded loaded = load_locked();
    change(loaded.settings);
    if (loaded.source == Source::SettingsFile && !loaded.understood) {
        const auto path = settings_path();
        return std::unexpected(Error(fmt::format(
            "the settings file {} could not be read or is not valid; it was left unchanged",
            path ? path->string() : std::string("settings.json"))));
    }
    return write_locked(loaded.settings);
}

std::expected<void, Error> save_depth_setting(std::uint64_t depth) {
    return update_settings_file([depth](SavedSettings& settings) { settings.depth = depth; });
}

}  // namespace orderlens
