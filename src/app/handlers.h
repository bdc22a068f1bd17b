#pragma once
// One handler per alternative of a variant: std::visit over them fails to compile where
// an alternative has none.

namespace app {

template <class... F>
struct Handlers : F... {
    using F::operator()...;
};
template <class... F>
Handlers(F...) -> Handlers<F...>;

}  // namespace app
