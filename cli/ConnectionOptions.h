#pragma once
// Where a command's connection and other choices come from: its options, then the environment
// (the password), then the settings the windows keep, then the defaults of the settings' table.
#include "engine/core/Connection.h"
#include "settings/SettingKeys.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace quorvane::cli {

// The saved setting for key, else the table's default (also without a settings store).
std::string Setting(const char* key);

// The connection options every command takes; unset ones come from the saved settings.
struct ConnectionOptions {
    std::optional<std::string> host, port, user, database;
    void addTo(CLI::App& command);
    // Reads the password from QUORVANE_PASSWORD, else the saved one (settings file or keychain).
    ConnectionDetails details() const;
};

// An option's value, else the saved setting, else the table's default.
inline std::string OrSetting(const std::optional<std::string>& value, const char* key) {
    return value ? *value : Setting(key);
}

} // namespace quorvane::cli
