// Every kind of message logs under its own name: the table of names follows the variant.

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <variant>

#include "app/message.h"

namespace {

// The unqualified name of `T` as the compiler spells it ("app::message::Noop" -> "Noop").
template <class T>
constexpr std::string_view type_name() {
    std::string_view s = __PRETTY_FUNCTION__;
    s.remove_prefix(s.find("T = ") + 4);
    s = s.substr(0, s.find_first_of(";]"));
    if (const auto colons = s.rfind("::"); colons != std::string_view::npos) s.remove_prefix(colons + 2);
    return s;
}

// A message of each kind: empty, or with the one member that cannot be.
template <class Kind>
Kind sample() {
    if constexpr (std::is_same_v<Kind, app::message::WindowClosed>)
        return Kind{kit::WindowId::unique()};
    else
        return Kind{};
}

template <std::size_t I>
void expect_named() {
    using Kind = std::variant_alternative_t<I, app::Message>;
    const app::Message m(std::in_place_index<I>, sample<Kind>());
    EXPECT_EQ(app::message::name(m), type_name<Kind>()) << "message kind " << I;
}

template <std::size_t... I>
void expect_all_named(std::index_sequence<I...>) {
    (expect_named<I>(), ...);
}

TEST(MessageNames, EachKindIsNamedAsItsType) {
    expect_all_named(std::make_index_sequence<std::variant_size_v<app::Message>>{});
}

}  // namespace
