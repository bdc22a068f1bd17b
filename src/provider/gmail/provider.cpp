#include "provider/gmail/provider.h"

// The connection slot holds a unique_ptr to the IMAP session, whose type must be
// complete where the provider is destroyed.
#include "provider/gmail/imap.h"

namespace provider::gmail {

GmailProvider::GmailProvider(core::config::AppConfig cfg, std::optional<std::string> handle, Settings settings)
    : config(std::move(cfg)),
      oauth{config.google_client_id, config.google_client_secret, settings},
      account_handle(std::move(handle)),
      settings_(std::move(settings)) {}

GmailProvider::~GmailProvider() = default;

std::optional<std::string> GmailProvider::handle() const {
    std::lock_guard lock(handle_mutex);
    return account_handle;
}

}  // namespace provider::gmail
