#pragma once

// The Linux homes of the folders the application keeps files in.

#include <filesystem>

namespace vesk::Folders {

std::filesystem::path home();                // $HOME, else the password database
std::filesystem::path applicationSupport(); // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path preferences();        // $XDG_CONFIG_HOME/vesk, else ~/.config/vesk
std::filesystem::path temporary();          // $TMPDIR, else /tmp
std::filesystem::path caches();             // $XDG_CACHE_HOME/vesk, else ~/.cache/vesk

} // namespace vesk::Folders
