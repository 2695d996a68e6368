// The settings file against a private HOME and XDG_CONFIG_HOME, with a real Secret Service.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/native/src/settings.hpp"
#include "app/native/tests/settings_test_env.hpp"
#include "platform/secret_store/api_key_store.hpp"

namespace orderlens {
namespace {

namespace fs = std::filesystem;

class Settings : public testing::SettingsEnvironment {
  protected:
    // The store lies outside the temporary folders, so its key is deleted first; a key left by an
    // earlier test would otherwise be read.
    void SetUp() override {
        SettingsEnvironment::SetUp();
        delete_api_key();
    }

    // A folder that cannot be listed counts as zero entries. The count shows that no temporary
    // file was left beside the settings file.
    std::size_t files_in_settings_folder() const {
        std::error_code error;
        const auto entries = fs::directory_iterator(settings_file().parent_path(), error);
        return error ? 0 : static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
    }
};

constexpr char kOlderFile[] = R"({"remote": "wss://old/ws", "api_key": "old-key", "depth": 25})";

// A relative or empty XDG_CONFIG_HOME is ignored, just like an unset one, and HOME/.config is
// used. Without HOME neither path exists, and a HOME holding the byte 0xff gives no older path.
TEST_F(Settings, PathsFollowXdgConfigHomeThenHome) {
    EXPECT_EQ(settings_path(), settings_file());
    EXPECT_EQ(older_settings_path(), older_file());

    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(settings_path(), home_ / ".config/brantelle/orderlens-gui/config/settings.json");
    ::setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(settings_path(), home_ / ".config/brantelle/orderlens-gui/config/settings.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(settings_path(), home_ / ".config/brantelle/orderlens-gui/config/settings.json");

    ::unsetenv("HOME");
    EXPECT_EQ(settings_path(), std::nullopt);
    EXPECT_EQ(older_settings_path(), std::nullopt);
    ::setenv("HOME", "/home/\xff", 1);
    EXPECT_EQ(older_settings_path(), std::nullopt);
}

// Loading gives the defaults and creates nothing, not even config_. Saving fails with the
// directory message.
TEST_F(Settings, NoFileAndNoHomeGiveTheDefaultAndWriteNothing) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(load_settings(), SavedSettings{});
    EXPECT_FALSE(fs::exists(config_));
    const auto saved = save_settings_file(SavedSettings{});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text, "could not determine config directory");
}

// The first load moves the key to the store and writes the new file without it, leaving the older
// file as it was.
TEST_F(Settings, OlderFileKeyMovesIntoTheStoreAndTheNewFileIsWrittenWithoutIt) {
    write_file(older_file(), kOlderFile);
    SavedSettings expected;
    expected.remote = "wss://old/ws";
    expected.depth = 25;

    EXPECT_EQ(load_settings(), expected);
    EXPECT_EQ(read_api_key(), "old-key");
    EXPECT_EQ(read_file(settings_file()), serialise_settings(expected));
    EXPECT_EQ(read_file(older_file()), kOlderFile);
    // The new file now wins; the older one is never read again.
    EXPECT_EQ(load_settings(), expected);
}

// The rewritten file also drops the unknown "theme" key.
TEST_F(Settings, SettingsFileKeyMovesAndTheFileLosesItAndUnknownKeys) {
    write_file(settings_file(), R"({"api_key": "file-key", "protocol": "ws", "theme": "dark"})");
    SavedSettings expected;
    expected.protocol = "ws";
    EXPECT_EQ(load_settings(), expected);
    EXPECT_EQ(read_api_key(), "file-key");
    EXPECT_EQ(read_file(settings_file()), serialise_settings(expected));
}

// An empty key is neither stored nor a reason to rewrite the file.
TEST_F(Settings, EmptyKeyIsDroppedWithoutRewritingTheFile) {
    const std::string text = R"({"api_key": "", "depth": 12})";
    write_file(settings_file(), text);
    EXPECT_EQ(load_settings(), SavedSettings{.depth = 12});
    EXPECT_EQ(read_file(settings_file()), text);
    EXPECT_EQ(read_api_key(), std::nullopt);
}

// A key of 1281 characters is not accepted by the store. It stays in the loaded settings, and a
// depth save writes it back to the file.
TEST_F(Settings, KeyTooLongForTheStoreStaysInTheSettingsFileAndIsWrittenBack) {
    const std::string key(1281, 'k');
    write_file(settings_file(), R"({"api_key": ")" + key + R"(", "depth": 30})");
    const SavedSettings loaded = load_settings();
    EXPECT_EQ(loaded.api_key, key);
    EXPECT_EQ(loaded.depth, 30u);
    EXPECT_EQ(read_api_key(), std::nullopt);

    ASSERT_TRUE(save_depth_setting(40).has_value());
    EXPECT_EQ(read_file(settings_file()),
              serialise_settings(SavedSettings{.api_key = key, .depth = 40}));
}

// A folder in the file's place counts as an existing but unusable file. Defaults come back and the
// older file's key is not moved.
TEST_F(Settings, SettingsFileThatExistsButIsUnusableGivesTheDefaultAndOlderFileIsNotRead) {
    write_file(older_file(), kOlderFile);
    fs::create_directories(settings_file());  // a folder where the file belongs
    EXPECT_EQ(load_settings(), SavedSettings{});
    EXPECT_EQ(read_api_key(), std::nullopt);

    fs::remove(settings_file());
    // One invalid value, depth 10.0, discards the whole file, remote included.
    write_file(settings_file(), R"({"depth": 10.0, "remote": "r"})");
    EXPECT_EQ(load_settings(), SavedSettings{});

    // The whole file counts, past a NUL byte too.
    using namespace std::string_literals;
    for (const std::string& text : {"{\"depth\":3}\0"s, "{\"depth\":3}\0{\"depth\":4}"s}) {
        write_file(settings_file(), text);
        ASSERT_EQ(read_file(settings_file()), text);
        EXPECT_EQ(load_settings(), SavedSettings{});
    }
}

// The error names the settings file's path. update_settings_file still runs its change, and the
// file's bytes stay as they were.
TEST_F(Settings, SavesRefuseToReplaceASettingsFileTheyCannotUnderstand) {
    const std::string text = R"({"depth": 25, "remote": "kept", oops})";
    write_file(settings_file(), text);
    const auto depth = save_depth_setting(50);
    ASSERT_FALSE(depth.has_value());
    EXPECT_NE(depth.error().text.find(settings_file().string()), std::string::npos);
    bool changed = false;
    EXPECT_FALSE(update_settings_file([&](SavedSettings&) { changed = true; }).has_value());
    EXPECT_TRUE(changed);  // the change still runs, only the write is refused
    EXPECT_EQ(read_file(settings_file()), text);
}

// A broken older file is not read by a save, and it is left as it was.
TEST_F(Settings, UnusableOlderFileDoesNotStopASave) {
    write_file(older_file(), "not json");
    ASSERT_TRUE(save_depth_setting(15).has_value());
    EXPECT_EQ(read_file(settings_file()), serialise_settings(SavedSettings{.depth = 15}));
    EXPECT_EQ(read_file(older_file()), "not json");
}

// Positional order is remote, api_key, protocol, quic_url, depth, tunnel_quic_url,
// tunnel_ibkr_host, so 25 is the depth.
TEST_F(Settings, SaveDepthKeepsEveryOtherValue) {
    const SavedSettings before{"r", std::nullopt, "quic-tunnel", "q", 25, "t", "gw:4001"};
    ASSERT_TRUE(save_settings_file(before).has_value());
    ASSERT_TRUE(save_depth_setting(11).has_value());
    SavedSettings after = before;
    after.depth = 11;
    EXPECT_EQ(load_settings(), after);
}

// The file is created with mode 0600 and is the only entry in its folder. Eight newlines mean nine
// lines, with none after the final brace.
TEST_F(Settings, WriteCreatesFoldersAndAFileForItsOwnerAloneWithNothingLeftBeside) {
    ASSERT_TRUE(save_settings_file(SavedSettings{.depth = 10}).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(settings_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(files_in_settings_folder(), 1u);
    const std::string text = *read_file(settings_file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
    EXPECT_EQ(text.back(), '}');
}

// A folder with an entry inside takes the file's place, so the final step fails. The error ends in
// "(os error N)", and no temporary file stays behind.
TEST_F(Settings, FailedWriteReportsTheSystemErrorAndLeavesTheOldContent) {
    ASSERT_TRUE(save_settings_file(SavedSettings{.depth = 10}).has_value());
    // A folder in the way of the rename.
    fs::remove(settings_file());
    fs::create_directories(settings_file() / "inside");
    const auto failed = save_settings_file(SavedSettings{.depth = 99});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().text.ends_with(")")) << failed.error().text;
    EXPECT_NE(failed.error().text.find(" (os error "), std::string::npos) << failed.error().text;
    EXPECT_EQ(files_in_settings_folder(), 1u);  // no temporary file left

    // A file where a folder must be.
    fs::remove_all(config_);
    // A plain file stands where the "brantelle" folder must be, which gives errno 20, and that
    // file is left untouched.
    write_file(config_ / "brantelle", "a file");
    const auto blocked = save_settings_file(SavedSettings{});
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().text, "Not a directory (os error 20)");
    EXPECT_EQ(read_file(config_ / "brantelle"), "a file");
}

// The save writes through the link to its target, and the link itself stays a link.
TEST_F(Settings, WritingThroughALinkKeepsTheLink) {
    const fs::path real = root_ / "dotfiles" / "settings.json";
    write_file(real, "{}");
    fs::create_directories(settings_file().parent_path());
    fs::create_symlink(real, settings_file());
    ASSERT_TRUE(save_depth_setting(33).has_value());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(settings_file())));
    EXPECT_EQ(read_file(real), serialise_settings(SavedSettings{.depth = 33}));
}

// Each update reads what the previous one wrote, so neither writer's last change is lost.
TEST_F(Settings, ConcurrentUpdatesNeverUndoEachOther) {
    // Each thread makes 40 changes. A failed ASSERT returns only from that thread's lambda.
    constexpr int kRounds = 40;
    std::thread depth_writer([] {
        for (int i = 1; i <= kRounds; ++i) {
            ASSERT_TRUE(save_depth_setting(static_cast<std::uint64_t>(i)).has_value());
        }
    });
    std::thread remote_writer([] {
        for (int i = 1; i <= kRounds; ++i) {
            ASSERT_TRUE(update_settings_file([i](SavedSettings& s) {
                            s.remote = "r" + std::to_string(i);
                        }).has_value());
        }
    });
    depth_writer.join();
    remote_writer.join();
    // The final file holds each writer's last value, depth 40 and remote "r40", so neither writer
    // overwrote the other with stale data.
    const SavedSettings last = load_settings();
    EXPECT_EQ(last.depth, static_cast<std::uint64_t>(kRounds));
    EXPECT_EQ(last.remote, "r" + std::to_string(kRounds));
}

}  // namespace
}  // namespace orderlens
