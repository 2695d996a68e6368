// A private HOME and XDG_CONFIG_HOME for tests of the settings file, with helpers to read and
// write the files there. The previous environment comes back when the fixture ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace orderlens::testing {

class SettingsEnvironment : public ::testing::Test {
  protected:
    // The caller's values are saved before anything is changed so that TearDown can put them back.
    // mkdtemp rewrites the XXXXXX in place, so the pattern is a writable array. Only home_ is
    // created; config_ is left missing so tests can see whether the code makes it.
    void SetUp() override {
        saved_home_ = current("HOME");
        saved_config_ = current("XDG_CONFIG_HOME");
        char pattern[] = "/tmp/orderlens-settings-XXXXXX";
        root_ = ::mkdtemp(pattern);
        home_ = root_ / "home";
        config_ = root_ / "config";
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }

    // The variables are restored first, then the whole temporary tree is removed.
    void TearDown() override {
        restore("HOME", saved_home_);
        restore("XDG_CONFIG_HOME", saved_config_);
        std::filesystem::remove_all(root_);
    }

    // The new path sits under XDG_CONFIG_HOME, and older_file below sits under HOME/.config.
    std::filesystem::path settings_file() const {
        return config_ / "brantelle" / "orderlens-gui" / "config" / "settings.json";
    }
    std::filesystem::path older_file() const {
        return home_ / ".config" / "brantelle" / "orderlens-gui.json";
    }

    // Parent folders are created as needed. Binary mode writes NUL and \r bytes unchanged.
    static void write_file(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened, including a missing one, gives std::nullopt. Otherwise every
    // byte is returned, NULs included.
    static std::optional<std::string> read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path root_;
    std::filesystem::path home_;
    std::filesystem::path config_;

  private:
    // Unset and empty stay distinct: unset gives std::nullopt, and restore then unsets the
    // variable rather than setting it to "".
    static std::optional<std::string> current(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_config_;
};

}  // namespace orderlens::testing
