/*
 * Locates the application's resources folder and answers lookups in it and in its Info.json. The
 * constructor parses that file once, and main() chooses the folder on its first call. Later
 * lookups report a miss as an empty optional or nullptr.
 */
#include "Bundle.h"

#include <fstream>
#include <system_error>

namespace vesk {

Bundle::Bundle(std::filesystem::path resources) : resources_(std::move(resources)), info_(nlohmann::json::object()) {
    std::ifstream in(resources_ / "Info.json", std::ios::binary);
    if (!in) return;
    auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) info_ = std::move(parsed);
}

const Bundle &Bundle::main() {
    static const Bundle bundle = [] {
        std::error_code error;
        auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) {
            // Dropping the file name and then its folder gives the prefix: /usr/bin/vesk becomes
            // /usr, so the candidate is /usr/share/vesk.
            auto installed = executable.parent_path().parent_path() / "share" / "vesk";
            if (std::filesystem::exists(installed / "Info.json", error)) return Bundle(installed);
        }
        return Bundle(VESK_BUILD_RESOURCES_DIR);
    }();
    return bundle;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name) const {
    // Resource names are plain file names; anything that could leave the folder is refused.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    auto path = resources_ / std::string(name);
    std::error_code error;
    // Links are followed, so a link to a regular file counts, while a folder does not.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

const nlohmann::json *Bundle::infoValue(std::string_view key) const {
    auto it = info_.find(key);
    // The pointer refers into info_, so it must not outlive this bundle.
    return it == info_.end() ? nullptr : &*it;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
    const auto *value = infoValue(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

} // namespace vesk
