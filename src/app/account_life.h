#pragma once
// Which sign-in of each account is the current one. Signing out ends an account's
// sign-in and adding it starts a new one; a task started for an account carries a
// ticket of the sign-in it was started under. A task whose ticket is no longer current
// stops writing where it can, and when it ends, whatever it may still have written for
// an account that is signed out is removed again.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/types.h"
#include "store/store.h"

namespace app {

namespace asio = boost::asio;
using core::types::AccountId;

class AccountLives;

struct AccountTicket {
    std::shared_ptr<const AccountLives> lives;
    AccountId account;
    std::uint64_t generation = 0;

    // The sign-in it was taken under is still the account's current one.
    bool current() const;
};

class AccountLives : public std::enable_shared_from_this<AccountLives> {
public:
    // Held by a shared pointer (tickets keep it alive).
    AccountTicket ticket(const AccountId& account) const;
    // Sign-out: every ticket of the account stops being current.
    void sign_out(const AccountId& account);
    // A new sign-in (adding an account, again or for the first time): earlier tickets
    // stop being current.
    void sign_in(const AccountId& account);
    bool is_current(const AccountTicket& ticket) const;
    bool signed_out(const AccountId& account) const;

private:
    struct Life {
        std::uint64_t generation = 0;
        bool signed_out = false;
    };
    mutable std::mutex mutex_;
    std::map<AccountId, Life> lives_;
};

// After a task of these accounts ends: removes the store data of each account that was
// signed out since its ticket was taken and has not been added again, so rows, cursor
// and attachment files a late write put back go again.
asio::awaitable<void> forget_signed_out(store::Store store, std::vector<AccountTicket> tickets);

// Runs `work`, then forget_signed_out for the tickets; yields what `work` yielded.
template <class T>
asio::awaitable<T> then_forget_signed_out(asio::awaitable<T> work, store::Store store,
                                          std::vector<AccountTicket> tickets) {
    T out = co_await std::move(work);
    co_await forget_signed_out(std::move(store), std::move(tickets));
    co_return out;
}

}  // namespace app
