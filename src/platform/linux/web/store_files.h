// The page store files and the bounds every statement of the pages runs within.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::platform {

struct StoreAnswer {
    bool ok = false;
    std::string json;  // {"rows":[[...],...],"changes":N} or {"error":"..."}
};

// Each statement runs within bounds of its own (time, value and answer sizes) and of all
// statements together (SQLite's memory, each file's size), and reaches no other file.
// Thread: one thread at a time (the stores' thread), except interrupt(). Files open on first
// use and are created when missing; they close with the object.
class StoreFiles {
public:
    explicit StoreFiles(std::filesystem::path folder);
    ~StoreFiles();
    StoreFiles(const StoreFiles&) = delete;
    StoreFiles& operator=(const StoreFiles&) = delete;

    // The store's index, for a name among "settings", "torrents" and "log".
    static std::optional<std::size_t> index_of(std::string_view name);

    // Runs one statement given as {"sql": "...", "params": [...]} on the store `index`.
    StoreAnswer run(std::size_t index, std::string_view request_json);

    // Thread: any. Ends the running statement, and every later one, with an error.
    void interrupt();

private:
    sqlite3* open_store(std::size_t index, std::string& error);
    StoreAnswer step_all(sqlite3* db, sqlite3_stmt* statement);
    StoreAnswer sql_failure(sqlite3* db) const;
    static int on_progress(void* self);
    static int authorize(void* self,
                         int action,
                         const char* first,
                         const char* second,
                         const char* schema,
                         const char* trigger);

    std::filesystem::path folder_;
    std::array<sqlite3*, 3> handles_{};
    std::chrono::steady_clock::time_point deadline_;
    std::string refused_;  // what the authorizer last refused in the running statement
    std::atomic<sqlite3*> running_{nullptr};
    std::atomic<bool> is_interrupted_{false};
};

}  // namespace velmora::platform
