#pragma once

// The visitor of a `std::visit` built from one handler per alternative. Give it no catch-all (`auto&&`), so that
// a new alternative is a compile error until someone handles it.
namespace zorvane {

template <class... Handlers>
struct overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
overloaded(Handlers...) -> overloaded<Handlers...>;

}  // namespace zorvane
