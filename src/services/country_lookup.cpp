/*
 * Looks up the two-letter country code of an address in a MaxMind DB file mapped into memory. open
 * tries the page's folder first and then each shared folder in order, keeps the first file that
 * opens, and posts an error event when none does. A shared mutex guards the handle: open and close
 * hold it exclusively, and lookups share it.
 */
#include "velmora/services/country_lookup.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <utility>

#include "velmora/bridge/event_names.h"
#include "velmora/bridge/ui_event_sink.h"

namespace velmora::services {
namespace {

namespace ev = bridge::event;
constexpr std::int32_t kDatabaseNotFound = 59;

}  // namespace

CountryDatabase::CountryDatabase(bridge::UiEventSink& events,
                                 std::vector<std::filesystem::path> shared_folders)
    : events_(events), shared_folders_(std::move(shared_folders)) {}

CountryDatabase::~CountryDatabase() {
    close();
}

bool CountryDatabase::open() {
    const bridge::UiValue folder = events_.ui_call(ev::kGetGeoip, bridge::UiValue(0));
    // no folder is no database, not a file of that name wherever the client happens to run
    std::vector<std::filesystem::path> files;
    if (folder.is_string() && !folder.as_string().empty()) {
        files.push_back(std::filesystem::path(folder.as_string()) / kCountryDatabaseFile);
    }
    for (const auto& shared : shared_folders_) {
        files.push_back(shared / kCountryDatabaseFile);
    }
    {
        const std::unique_lock lock(lock_);
        // If the handle is already open, the loop stops at once and keeps it; otherwise the first
        // file MMDB_open accepts wins.
        for (const auto& file : files) {
            if (open_) {
                break;
            }
            open_ = MMDB_open(file.c_str(), MMDB_MODE_MMAP, &database_) == MMDB_SUCCESS;
        }
        if (open_) {
            return true;
        }
    }
    events_.ui_call(ev::kPostGeoipError, bridge::UiValue(kDatabaseNotFound));
    return false;
}

bool CountryDatabase::reopen() {
    // Between these two calls a lookup finds the database closed and answers XX.
    close();
    return open();
}

void CountryDatabase::close() {
    const std::unique_lock lock(lock_);
    // The flag makes close idempotent, so the destructor running after an explicit close frees
    // nothing twice.
    if (open_) {
        MMDB_close(&database_);
        open_ = false;
    }
}

bool CountryDatabase::available() const {
    const std::shared_lock lock(lock_);
    return open_;
}

std::string CountryDatabase::country_code_of(const std::string& address) const {
    const std::shared_lock lock(lock_);
    if (!open_) {
        return kUnknownCountry;
    }
    int address_error = 0;
    int lookup_error = MMDB_SUCCESS;
    // the library reads the mapped file only; the handle itself is not changed by a lookup
    MMDB_lookup_result_s result = MMDB_lookup_string(
        const_cast<MMDB_s*>(&database_), address.c_str(), &address_error, &lookup_error);
    if (address_error != 0 || lookup_error != MMDB_SUCCESS || !result.found_entry) {
        return kUnknownCountry;
    }
    MMDB_entry_data_s data{};
    // Both paths write into the same data, so after the test below it holds whichever lookup
    // succeeded; the trailing nullptr ends the path list MMDB_get_value expects.
    const auto code_at = [&](auto... path) {
        return MMDB_get_value(&result.entry, &data, path..., nullptr) == MMDB_SUCCESS &&
               data.has_data && data.type == MMDB_DATA_TYPE_UTF8_STRING;
    };
    if (!code_at("country", "iso_code") && !code_at("country_code")) {
        return kUnknownCountry;
    }
    // The string is not NUL-terminated, so its length comes from data_size, capped at two bytes:
    // "US" stays "US", and a longer value keeps only its first two bytes.
    return std::string(data.utf8_string, std::min<std::uint32_t>(data.data_size, 2));
}

}  // namespace velmora::services
