// The user's language files for the pages: "<code>.lng" in the language folder, read-only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// A language file is a short text; anything larger is not one and is not read.
inline constexpr std::size_t kMaxLanguageFileBytes = 1024U * 1024U;

// Whether `name` is a language file's name: two lower-case letters and ".lng".
bool is_language_file_name(std::string_view name);

// Thread: any. The file `name` of `folder`; nullopt when the name is not a language file's,
// the file is missing, is not a regular file or is larger than kMaxLanguageFileBytes.
std::optional<std::string> read_language_file(const std::filesystem::path& folder,
                                              std::string_view name);

// Thread: any. {"codes":["de",...]}: the codes of the language files in `folder`, sorted;
// an empty list when the folder cannot be read.
std::string list_language_files(const std::filesystem::path& folder);

}  // namespace velmora::platform
