#pragma once

// The Linux homes of the folders the application keeps files in.

#include <filesystem>
#include <string>

#include <optional>

namespace vesk::Folders {

// A user's entry in the password database.
struct UserAccount {
    std::string home;
    std::string shell;
};
std::optional<UserAccount> currentUserAccount();
std::optional<UserAccount> userAccount(const std::string &name);

std::filesystem::path home();                // $HOME, else the password database
std::filesystem::path applicationSupport(); // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path preferences();        // $XDG_CONFIG_HOME/vesk, else ~/.config/vesk
std::filesystem::path temporary();          // $TMPDIR, else /tmp
std::filesystem::path caches();             // $XDG_CACHE_HOME/vesk, else ~/.cache/vesk

// A leading "~" (alone or before "/") becomes the home directory and "~name" that user's
// home; a path without one, or naming no known user, comes back unchanged.
std::string expandingTilde(const std::string &path);

} // namespace vesk::Folders
