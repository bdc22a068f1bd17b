#pragma once
// The one error type of the program, and the result type every fallible call returns.

#include <boost/system/result.hpp>

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace core::error {

class AppError {
public:
    // Declared order matters: it is the kind's ordinal.
    enum class Kind { Network, Auth, Database, Provider, Parse, Io, Config, Other };

    AppError() = default;  // result<T, AppError> needs one; an empty Other
    AppError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static AppError network(std::string m) { return {Kind::Network, std::move(m)}; }
    static AppError auth(std::string m) { return {Kind::Auth, std::move(m)}; }
    static AppError database(std::string m) { return {Kind::Database, std::move(m)}; }
    static AppError provider(std::string m) { return {Kind::Provider, std::move(m)}; }
    static AppError parse(std::string m) { return {Kind::Parse, std::move(m)}; }
    static AppError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static AppError config(std::string m) { return {Kind::Config, std::move(m)}; }
    static AppError other(std::string m) { return {Kind::Other, std::move(m)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

    // "network error: {}" and so on; Other shows the message alone.
    std::string display() const;
    // Kind name and the message as a quoted, escaped string: Network("timed out").
    std::string debug() const;

private:
    Kind kind_ = Kind::Other;
    std::string message_;
};

std::string_view kind_name(AppError::Kind kind);

// Whether the error means the service could not be reached or would not let us in:
// the drain, the prefetchers and the connection slot treat these as offline and try
// again later; every other kind is permanent.
inline bool is_offline(const AppError& e) {
    return e.kind() == AppError::Kind::Network || e.kind() == AppError::Kind::Auth;
}

// Lets boost::system::result<T, AppError>::value() throw on an error.
[[noreturn]] inline void throw_exception_from_error(const AppError& e, const boost::source_location&) {
    throw std::runtime_error(e.display());
}

}  // namespace core::error

namespace core {

using error::AppError;

template <class T>
using Result = boost::system::result<T, AppError>;

}  // namespace core

// Early return of the error of a result expression; the value is moved into `var`.
#define CORE_TRY_CAT2(a, b) a##b
#define CORE_TRY_CAT(a, b) CORE_TRY_CAT2(a, b)
#define CORE_TRY(var, expr)                                           \
    auto CORE_TRY_CAT(core_try_, __LINE__) = (expr);                  \
    if (!CORE_TRY_CAT(core_try_, __LINE__)) return CORE_TRY_CAT(core_try_, __LINE__).error(); \
    auto var = std::move(*CORE_TRY_CAT(core_try_, __LINE__))
// The same for a result<void>.
#define CORE_TRY_VOID(expr)                                           \
    do {                                                              \
        auto core_try_v = (expr);                                     \
        if (!core_try_v) return core_try_v.error();                   \
    } while (0)
// Coroutine forms.
#define CORE_CO_TRY(var, expr)                                        \
    auto CORE_TRY_CAT(core_try_, __LINE__) = (expr);                  \
    if (!CORE_TRY_CAT(core_try_, __LINE__)) co_return CORE_TRY_CAT(core_try_, __LINE__).error(); \
    auto var = std::move(*CORE_TRY_CAT(core_try_, __LINE__))
#define CORE_CO_TRY_VOID(expr)                                        \
    do {                                                              \
        auto core_try_v = (expr);                                     \
        if (!core_try_v) co_return core_try_v.error();                \
    } while (0)
