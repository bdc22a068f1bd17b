#include "store/kept_form.h"

#include "store/store.h"

namespace store::kept_form {

namespace {

// The form's writes take their turns in a lane of their own, named as no account is
// (an account's lane is its address).
const core::types::AccountId kLane("compose form");

// The table is made by the first form kept: a store that never kept one has none, and
// reads as keeping nothing.
constexpr const char* kTable = "CREATE TABLE IF NOT EXISTS kept_form (id INTEGER PRIMARY KEY CHECK (id = 1), "
                               "form TEXT NOT NULL)";

}  // namespace

Result<std::optional<std::string>> read_blocking(const Store& store) {
    CORE_TRY(conn, store.pool()->get());
    CORE_TRY(made, conn->cached("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'kept_form'"));
    CORE_TRY(tables, made.single_int64("kept_form"));
    if (tables == 0) return std::optional<std::string>();
    CORE_TRY(st, conn->cached("SELECT form FROM kept_form WHERE id = 1"));
    std::optional<std::string> out;
    CORE_TRY_VOID(st.for_each_row([&](const db::Statement& row) -> Result<void> {
        CORE_TRY(form, row.text(0));
        out = std::move(form);
        return {};
    }));
    return out;
}

boost::asio::awaitable<Result<void>> keep(const Store& store, std::optional<std::string> form) {
    return store.write(kLane, [form = std::move(form)](db::Connection& c) -> Result<void> {
        CORE_TRY_VOID(c.exec(kTable));
        if (!form) {
            CORE_TRY(del, c.cached("DELETE FROM kept_form WHERE id = 1"));
            return del.run();
        }
        CORE_TRY(put, c.cached("INSERT INTO kept_form (id, form) VALUES (1, ?1) "
                               "ON CONFLICT (id) DO UPDATE SET form = excluded.form"));
        CORE_TRY_VOID(put.bind_text(1, *form));
        return put.run();
    });
}

}  // namespace store::kept_form
