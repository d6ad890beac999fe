#include "app/ui/framework/memory.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <charconv>
#include <cmath>

#include "app/settings/ron.hpp"
#include "app/ui/framework/storage.hpp"

namespace zorvane::ui::framework {

ImGuiID Memory::id_of(std::string_view text) {
  return ImHashStr(text.data(), text.size());
}

std::string Memory::key(ImGuiID id, std::string_view type) {
  return fmt::format("{:08x}:{}", id, type);
}

std::optional<std::string> Memory::persisted_text(ImGuiID id, std::string_view type) const {
  auto it = persisted_.find(key(id, type));
  if (it == persisted_.end()) return std::nullopt;
  return it->second;
}

void Memory::set_persisted_text(ImGuiID id, std::string_view type, std::string text) {
  persisted_[key(id, type)] = std::move(text);
}

bool Memory::parse(const std::string& text, std::uint32_t& out, std::string* error) {
  auto v = parse_persisted_u32(text);
  if (!v) {
    if (error) *error = fmt::format("{}", v.error());
    return false;
  }
  out = *v;
  return true;
}

bool Memory::parse(const std::string& text, bool& out, std::string* error) {
  if (text == "true" || text == "false") {
    out = text == "true";
    return true;
  }
  if (error) *error = fmt::format("expected a boolean, found {}", text);
  return false;
}

bool Memory::parse(const std::string& text, float& out, std::string* error) {
  const auto* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  if (ec != std::errc() || p != end) {
    if (error) *error = fmt::format("expected a number, found {}", text);
    return false;
  }
  return true;
}

bool Memory::parse(const std::string& text, std::string& out, std::string* error) {
  // Stored quoted; the storage map reader reads one.
  auto map = settings::parse_storage_map("{\"v\":" + text + "}");
  if (!map || !map->contains("v")) {
    if (error) *error = map ? "expected a string" : fmt::format("{}", map.error());
    return false;
  }
  out = map->find("v")->second;
  return true;
}

std::string Memory::write(std::uint32_t v) {
  return std::to_string(v);
}
std::string Memory::write(bool v) {
  return v ? "true" : "false";
}
std::string Memory::write(float v) {
  return settings::format_f32(v);
}
std::string Memory::write(const std::string& v) {
  std::string out;
  settings::append_quoted(out, v);
  return out;
}

std::string Memory::persisted_ron() const {
  settings::StorageMap map;
  for (const auto& [k, v] : persisted_)
    map.emplace(k, v);
  return settings::write_storage_map(map);
}

std::optional<Memory> Memory::from_persisted_ron(std::string_view text) {
  auto map = settings::parse_storage_map(text);
  if (!map) return std::nullopt;
  Memory memory;
  for (auto& [k, v] : *map)
    memory.persisted_.emplace(k, v);
  return memory;
}

}  // namespace zorvane::ui::framework
