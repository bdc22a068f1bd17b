#pragma once
// Shared helpers of the store tests: records to write, a temporary file store, and
// direct SQL on the database for checks the store's own API does not expose.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "store/db.h"
#include "store/store.h"
#include "support/mail_builders.h"
#include "support/temp_dir.h"

namespace store_test {

using namespace core::types;

template <class T>
T run(boost::asio::awaitable<T> task) {
    return platform::runtime::block_on(std::move(task));
}

// A message with plain body "body of {id}" unless told otherwise.
Message message(const std::string& id, const std::string& thread, Time date,
                std::optional<std::string> body_text = std::nullopt, std::vector<std::string> labels = {"INBOX"});

// A thread whose fields follow its messages (subject "Subject {id}").
Thread thread(const std::string& id, std::vector<Message> messages, std::vector<std::string> labels = {"INBOX"},
              const std::string& account = "a@example.com");

using test_support::label_ids;
inline std::vector<std::string> names(const std::vector<LabelId>& ids) { return test_support::label_names(ids); }

// A direct connection to a database file, outside any store.
std::unique_ptr<store::db::Connection> connect(const std::filesystem::path& path);

// The first column of the first row of `sql`, as an integer or a text.
std::int64_t query_int(store::db::Connection& conn, const std::string& sql);
std::string query_text(store::db::Connection& conn, const std::string& sql);

// A file store in a fresh temporary directory.
class FileStore : public ::testing::Test {
protected:
    void SetUp() override;
    std::filesystem::path db_path() const { return dir_.path() / "data" / "ternik.db"; }
    // One pooled connection, on this thread.
    store::db::Pool::Lease conn();

    test_support::TempDir dir_;
    std::optional<store::Store> store_;
};

// An in-memory store with helpers for writing threads and running SQL on it.
class MemStore : public ::testing::Test {
protected:
    void SetUp() override;
    void upsert(std::vector<Thread> threads, const AccountId& account = AccountId("a@example.com"));
    void sql(const std::string& text);
    std::int64_t sql_int(const std::string& text);
    std::string sql_text(const std::string& text);

    std::optional<store::Store> store_;
};

}  // namespace store_test
