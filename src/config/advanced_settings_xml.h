// The advanced settings file: an XML copy of most client settings that users may edit by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/config/client_settings.h"
#include "velmora/config/result.h"

namespace velmora::config {

// UI text "advanced-client-settings.xml Parsing Error".
inline constexpr int kSettingsParseErrorText = 58;

// An entry of the start-up error list, handed to the page once it has loaded.
struct PreRunError {
    int ui_text_id = 0;
    std::string detail;
};

// Reads the file, if something exists at its path, into `settings`. A file that cannot be opened
// reads as empty and changes nothing. A file that does not parse (or is too large or too deeply
// nested to be a settings file) changes no field and gives back {58, "<what> - <excerpt>"}.
// Thread: any; nothing else may touch `settings` meanwhile.
std::optional<PreRunError> load_advanced_settings(const std::filesystem::path& file,
                                                  ClientSettings& settings);

// The same rules, from the text of a file.
std::optional<PreRunError> load_advanced_settings_text(std::string_view text,
                                                       ClientSettings& settings);

// The whole text of the file for these settings.
std::string advanced_settings_xml(const ClientSettings& settings);

// Writes the whole file through a temporary file beside it, flushed to disk and renamed over the
// old one, so a crash or a full disk never leaves a cut-off file. On failure the old file is
// untouched, no temporary file is left, and the error names the step and the path.
// Thread: any; concurrent saves are serialised. Pass a copy if another thread may change texts.
Result<void> write_advanced_settings(const std::filesystem::path& file,
                                     const ClientSettings& settings);

// write_advanced_settings, reduced to whether it succeeded.
bool save_advanced_settings(const std::filesystem::path& file, const ClientSettings& settings);

// The client's saves of its settings file, the newest always winning. The periodic save writes
// on a worker while the gui thread goes on changing the settings, so each save renders its text
// at once and writes it later; a text that reaches the disk after a newer one was written is
// dropped, so a late worker never puts back settings the exit save has replaced.
class SettingsSaves {
public:
    using Write = std::function<Result<void>()>;

    // Thread: the one that changes `settings` (they are read here, never by the returned job).
    // The job may run on any thread, at most once.
    Write prepare(const std::filesystem::path& file, const ClientSettings& settings);

private:
    struct Order {
        std::mutex mutex;
        std::uint64_t rendered = 0;
        std::uint64_t written = 0;
    };
    std::shared_ptr<Order> order_ = std::make_shared<Order>();
};

}  // namespace velmora::config
