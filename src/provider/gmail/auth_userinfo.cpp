// The user-info request: which address a fresh access token belongs to.

#include <fmt/format.h>

#include "provider/gmail/auth.h"
#include "provider/http.h"

namespace provider::gmail::auth {

using core::AppError;

// ---------------------------------------------------------------- user info

asio::awaitable<Result<std::string>> fetch_user_email(std::string access_token, const Settings& settings) {
    http::Request req;
    req.url = settings.userinfo_endpoint;
    req.bearer = std::move(access_token);
    req.headers = {"Accept: application/json"};
    http::Client client(settings);
    CORE_CO_TRY(r, co_await client.send(std::move(req)));
    // The status is checked before the body is parsed, so a refusal whose body isn't JSON still
    // reports its status and text instead of a parse error.
    if (!r.success()) {
        co_return AppError::auth(fmt::format("userinfo {}: {}", http::status_text(r.status), http::lossy_utf8(r.body)));
    }
    CORE_CO_TRY(body, http::parse_json(r.body));
    if (body.is_object()) {
        // The type check comes before get, which would throw on a null or a number; {"email":
        // null} falls through to the error below.
        if (auto e = body.find("email"); e != body.end() && e->is_string()) co_return e->get<std::string>();
    }
    // Same error kind as a refused status, so a caller can't tell the two apart by kind.
    co_return AppError::auth("userinfo response had no email");
}

}  // namespace provider::gmail::auth
