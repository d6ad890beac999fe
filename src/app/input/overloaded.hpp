#pragma once

namespace zorvane::input {

// An overload set of lambdas for std::visit, one handler per alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace zorvane::input
