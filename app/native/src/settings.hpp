// The settings file in the user's configuration folder, the older file it replaces, and the
// move of an API key found in either into the credential store. Every call blocks until its
// file and credential-store work is done; none of them logs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/native/src/settings_format.hpp"
#include "platform/runtime/error.hpp"

namespace orderlens {

// brantelle/orderlens-gui/config/settings.json under $XDG_CONFIG_HOME (when absolute), else
// under $HOME/.config; none when neither is set.
std::optional<std::filesystem::path> settings_path();

// $HOME/.config/brantelle/orderlens-gui.json, read only while the settings file is missing and
// never written; none when HOME is not set or is not UTF-8.
std::optional<std::filesystem::path> older_settings_path();

// The saved record; every field absent when there is no file or it is unreadable or invalid.
// A key found in the file is moved into the credential store (see settings.cpp).
SavedSettings load_settings();

// Replaces the settings file's content in one step (temporary file, then rename), creating its
// folders and giving a new file to its owner alone. Fails with "could not determine config
// directory" without a settings path, otherwise with the system's message and
// " (os error N)".
std::expected<void, Error> save_settings_file(const SavedSettings& settings);

// Loads the record, lets `change` edit it and writes it back, with one lock held from the
// read to the end of the write so that concurrent updates never undo each other. `change`
// always runs; the write is refused when the settings file exists but could not be read or
// parsed, so that a file the program does not understand is never replaced by defaults.
std::expected<void, Error> update_settings_file(const std::function<void(SavedSettings&)>& change);

// Writes the depth into the settings file, every other value as loaded.
std::expected<void, Error> save_depth_setting(std::uint64_t depth);

}  // namespace orderlens
