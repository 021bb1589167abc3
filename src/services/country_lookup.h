// The country of an address, from a local MaxMind DB country database the user points to.
#pragma once

#include <filesystem>
#include <shared_mutex>
#include <string>
#include <vector>

#include <maxminddb.h>

namespace velmora::bridge {
class UiEventSink;
}

namespace velmora::services {

inline constexpr const char* kCountryDatabaseFile = "geolite2-country.mmdb";
inline constexpr const char* kUnknownCountry = "XX";

// Thread: open, reopen and close on the gui thread; lookups from any thread, also while a reopen
// runs (they wait for it).
class CountryDatabase {
public:
    // `shared_folders` are looked in, in order, when the page's folder holds no database: the
    // one installed for every user on a new install.
    explicit CountryDatabase(bridge::UiEventSink& events,
                             std::vector<std::filesystem::path> shared_folders = {});
    ~CountryDatabase();
    CountryDatabase(const CountryDatabase&) = delete;
    CountryDatabase& operator=(const CountryDatabase&) = delete;

    // Opens the database file in the folder the page names, else in the first shared folder
    // that has one; on failure the page is told and every lookup answers "XX". True when open.
    bool open();
    // Closes and opens again, for a folder the user has just changed.
    bool reopen();
    void close();
    bool available() const;

    // The two-letter code of an address in text form; "XX" when unknown. Both layouts of
    // country databases count: country/iso_code and the public-domain ones' country_code.
    std::string country_code_of(const std::string& address) const;

private:
    bridge::UiEventSink& events_;
    const std::vector<std::filesystem::path> shared_folders_;
    mutable std::shared_mutex lock_;
    MMDB_s database_{};
    bool open_ = false;
};

}  // namespace velmora::services
