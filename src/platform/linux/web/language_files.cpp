// The pages read the user's translations through this and nothing else of the language
// folder: a name is two letters and ".lng", so no path can lead out of the folder.
#include "velmora/platform/linux/web/language_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::platform {

namespace fs = std::filesystem;

bool is_language_file_name(std::string_view name) {
    const auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    return name.size() == 6 && is_lower(name[0]) && is_lower(name[1]) && name.substr(2) == ".lng";
}

std::optional<std::string> read_language_file(const fs::path& folder, std::string_view name) {
    if (folder.empty() || !is_language_file_name(name)) {
        return std::nullopt;
    }
    const fs::path path = folder / std::string(name);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxLanguageFileBytes) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // read no more than the limit, should the file grow between the size and the read
    std::string text(kMaxLanguageFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxLanguageFileBytes) {
        return std::nullopt;
    }
    return text;
}

std::string list_language_files(const fs::path& folder) {
    std::vector<std::string> codes;
    std::error_code ec;
    if (!folder.empty()) {
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code type_error;
            if (is_language_file_name(name) && it->is_regular_file(type_error)) {
                codes.push_back(name.substr(0, 2));
            }
        }
    }
    std::sort(codes.begin(), codes.end());
    return nlohmann::json{{"codes", codes}}.dump();
}

}  // namespace velmora::platform
