// Requests to the outside world for the pages: the update feed, the live-tracker list and the
// threat reports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/bridge/command_table.h"
#include "velmora/host/command_context.h"

namespace velmora::host {

// The file in the app data folder that names the addresses, by key; the client never writes it.
inline constexpr std::string_view kOutsideAddressesFile = "addresses.json";

// The address the key names: the file's entry (a JSON object of texts) where it has one, else
// the built-in default; nullopt for a key that names no address or an empty one.
std::optional<std::string> outside_address(const std::filesystem::path& appdata_folder,
                                           std::string_view key);

// The address of a request: the key's address with the options' "query" (a map of texts or
// numbers) appended, encoded; nullopt when the key names none or the query is malformed.
std::optional<std::string> outside_request_address(const std::filesystem::path& appdata_folder,
                                                   std::string_view key,
                                                   const bridge::UiValue& options);

// "http_request" [id, key, options]: handlers by name and arity for the command list's rows.
std::vector<bridge::CommandEntry> outside_commands(CommandContext& ctx);

}  // namespace velmora::host
