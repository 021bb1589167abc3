// The page names an address by its key, never by the address itself: the pages show text that
// came from the network (torrent names, tracker messages), and a script slipped in there must not
// be able to make the client reach a host of its choosing. The addresses live in a file of their
// own beside the advanced settings, which the page cannot write; tests point them at 127.0.0.1.
#include "velmora/host/outside_commands.h"

#include <fstream>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "velmora/bridge/event_names.h"
#include "velmora/bridge/page_channel.h"
#include "velmora/bridge/ui_event_sink.h"
#include "velmora/host/app_paths.h"
#include "velmora/services/http_fetch.h"

namespace velmora::host {
namespace {

using bridge::UiMap;
using bridge::UiValue;

// Built in; addresses.json overrides them. The maker's feed has no address yet: until one is
// configured the update check reports that it cannot check.
constexpr std::pair<std::string_view, std::string_view> kDefaultAddresses[] = {
    {"update_feed_url", ""},
    {"tracker_list_url",
     "https://raw.githubusercontent.com/ngosang/trackerslist/master/trackers_best.txt"},
    // the public file-report interface; the page adds apikey and resource as query parameters
    {"threat_report", "https://www.virustotal.com/vtapi/v2/file/report"},
};

// A query is a few short parameters (a key, a digest); anything larger is not ours to send.
constexpr std::size_t kMostQueryBytes = 4096;

// Big enough for a few addresses; a larger file is not ours.
constexpr std::streamsize kMostFileBytes = 64 * 1024;

std::optional<nlohmann::json> read_addresses(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(kMostFileBytes) + 1, '\0');
    in.read(text.data(), kMostFileBytes + 1);
    if (in.gcount() > kMostFileBytes) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

long long number_in(const UiValue& options, std::string_view key) {
    if (!options.is_map()) {
        return 0;
    }
    for (const auto& [name, value] : options.as_map()) {
        if (name == key) {
            if (value.is_int()) {
                return value.as_int();
            }
            if (value.is_float()) {
                return static_cast<long long>(value.as_float());
            }
        }
    }
    return 0;
}

UiValue response_of(const UiValue& id, services::FetchResult&& result) {
    UiMap answer{{"id", id}, {"status", UiValue(static_cast<std::int32_t>(result.status))}};
    if (result.ok()) {
        answer.emplace_back("body", UiValue(std::move(result.body)));
    } else {
        answer.emplace_back("error", UiValue(std::move(result.error)));
    }
    return UiValue(std::move(answer));
}

// The options' "query" as name/value pairs; nullopt when it is there but not a map of texts and
// numbers, or too long.
std::optional<std::vector<std::pair<std::string, std::string>>> query_in(const UiValue& options) {
    std::vector<std::pair<std::string, std::string>> params;
    if (!options.is_map()) {
        return params;
    }
    std::size_t bytes = 0;
    for (const auto& [name, value] : options.as_map()) {
        if (name != "query") {
            continue;
        }
        if (!value.is_map()) {
            return std::nullopt;
        }
        for (const auto& [param, text] : value.as_map()) {
            std::string written;
            if (text.is_string()) {
                written = text.as_string();
            } else if (text.is_int()) {
                written = std::to_string(text.as_int());
            } else {
                return std::nullopt;
            }
            bytes += param.size() + written.size() + 2;
            if (param.empty() || bytes > kMostQueryBytes) {
                return std::nullopt;
            }
            params.emplace_back(param, std::move(written));
        }
    }
    return params;
}

UiValue cmd_http_request(CommandContext& ctx, const bridge::CommandArgs& args) {
    const UiValue& id = args[0];
    if (ctx.fetcher == nullptr || !(id.is_int() || id.is_float() || id.is_string()) ||
        !args[1].is_string()) {
        return UiValue(false);
    }
    const std::optional<std::string> url =
        outside_request_address(ctx.paths.appdata_folder, args[1].as_string(), args[2]);
    if (!url) {
        return UiValue(false);
    }
    bridge::PageCaller reply = bridge::calling_page();
    if (!reply) {
        reply = [&events = ctx.events](std::string fn, UiValue arg) {
            events.ui_post(fn, std::move(arg));
        };
    }
    const services::FetchLimits limits = services::bounded_limits(
        number_in(args[2], "max_bytes"), number_in(args[2], "time_limit_ms"));
    const bool started = ctx.fetcher->start(
        *url, limits, [id, reply = std::move(reply)](services::FetchResult result) {
            reply(std::string(bridge::event::kHttpResponse), response_of(id, std::move(result)));
        });
    return UiValue(started);
}

}  // namespace

std::optional<std::string> outside_address(const std::filesystem::path& appdata_folder,
                                           std::string_view key) {
    std::optional<std::string> address;
    for (const auto& [name, value] : kDefaultAddresses) {
        if (name == key) {
            address = std::string(value);
        }
    }
    if (const auto file = read_addresses(appdata_folder / kOutsideAddressesFile)) {
        const auto entry = file->find(std::string(key));
        if (entry != file->end() && entry->is_string()) {
            address = entry->get<std::string>();
        }
    }
    if (address && address->empty()) {
        return std::nullopt;
    }
    return address;
}

std::optional<std::string> outside_request_address(const std::filesystem::path& appdata_folder,
                                                   std::string_view key,
                                                   const bridge::UiValue& options) {
    const auto params = query_in(options);
    if (!params) {
        return std::nullopt;
    }
    const std::optional<std::string> address = outside_address(appdata_folder, key);
    if (!address || params->empty()) {
        return address;
    }
    return services::with_query(*address, *params);
}

std::vector<bridge::CommandEntry> outside_commands(CommandContext& ctx) {
    return {
        {"http_request", 3, bridge::UsualResult::False,
         [&ctx](const bridge::CommandArgs& a) { return cmd_http_request(ctx, a); }},
    };
}

}  // namespace velmora::host
