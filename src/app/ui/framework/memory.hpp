#pragma once
// Per-element memory of the GUI: values keyed by (element id, type). Per-run values hold any type; persisted
// values (numbers, flags, texts) are kept as RON texts in one app.ron entry and parsed only when first read.
#include <imgui.h>

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace zorvane::ui::framework {

inline constexpr std::string_view kMemoryKey = "memory";

template <class T>
struct PersistedType;
template <>
struct PersistedType<std::uint32_t> {
  static constexpr std::string_view name = "u32";
};
template <>
struct PersistedType<bool> {
  static constexpr std::string_view name = "bool";
};
template <>
struct PersistedType<float> {
  static constexpr std::string_view name = "f32";
};
template <>
struct PersistedType<std::string> {
  static constexpr std::string_view name = "string";
};

class Memory {
 public:
  // The element id of a fixed text, the same wherever it is drawn.
  static ImGuiID id_of(std::string_view text);

  template <class T>
  const T* get_temp(ImGuiID id) const {
    auto it = temp_.find({id, std::type_index(typeid(T))});
    return it == temp_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  void insert_temp(ImGuiID id, T value) {
    temp_[{id, std::type_index(typeid(T))}] = std::move(value);
  }
  template <class T>
  void remove_temp(ImGuiID id) {
    temp_.erase({id, std::type_index(typeid(T))});
  }

  // The persisted value; a stored text that is not of the type gives `error` its text and none.
  template <class T>
  std::optional<T> get_persisted(ImGuiID id, std::string* error = nullptr) const {
    auto it = persisted_.find(key(id, PersistedType<T>::name));
    if (it == persisted_.end()) return std::nullopt;
    T out{};
    if (!parse(it->second, out, error)) return std::nullopt;
    return out;
  }
  template <class T>
  void insert_persisted(ImGuiID id, const T& value) {
    persisted_[key(id, PersistedType<T>::name)] = write(value);
  }
  // The raw text of a persisted entry.
  std::optional<std::string> persisted_text(ImGuiID id, std::string_view type) const;
  void set_persisted_text(ImGuiID id, std::string_view type, std::string text);

  // The RON text of the persisted entries, and the memory read back from one (unreadable text gives none).
  std::string persisted_ron() const;
  static std::optional<Memory> from_persisted_ron(std::string_view text);

 private:
  static std::string key(ImGuiID id, std::string_view type);
  static bool parse(const std::string& text, std::uint32_t& out, std::string* error);
  static bool parse(const std::string& text, bool& out, std::string* error);
  static bool parse(const std::string& text, float& out, std::string* error);
  static bool parse(const std::string& text, std::string& out, std::string* error);
  static std::string write(std::uint32_t v);
  static std::string write(bool v);
  static std::string write(float v);
  static std::string write(const std::string& v);

  std::map<std::pair<ImGuiID, std::type_index>, std::any> temp_;
  std::map<std::string, std::string, std::less<>> persisted_;
};

}  // namespace zorvane::ui::framework
