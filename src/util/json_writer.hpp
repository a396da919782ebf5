#pragma once
// Writes compact JSON straight into a string, for answers too large to build as a tree first.
// Its bytes equal those of nlohmann's dump(-1) with error_handler_t::replace: the same escapes,
// non-ASCII kept as it is, and every invalid UTF-8 sequence written as one U+FFFD in the same
// places. The caller writes well-formed nesting; the writer places the commas.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantrel {

// An answer already written as compact JSON text, handed on as it stands.
struct WrittenJson {
  std::string text;
};

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  // Makes room for about `bytes` more, so a large answer grows its text once.
  void expect(std::size_t bytes) { out_.reserve(out_.size() + bytes); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the open object.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(bool flag);
  void value(std::uint64_t number);
  void value(std::uint32_t number) { value(static_cast<std::uint64_t>(number)); }
  void null();
  template <class T>
  void value(const std::optional<T>& maybe) {
    if (maybe) {
      value(*maybe);
    } else {
      null();
    }
  }

  // key(name) then value(v).
  template <class T>
  void member(std::string_view name, const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      text_member(name, v);
    } else {
      key(name);
      value(v);
    }
  }

 private:
  void before_value();
  // The text in quotes, escaped, and a colon after a key.
  void quoted(std::string_view text, bool is_key);
  // key(name) then value(text), written in one step.
  void text_member(std::string_view name, std::string_view text);

  std::string& out_;
  // One entry per open object or array: whether a value was written in it yet.
  std::vector<char> has_items_;
  bool after_key_ = false;
};

}  // namespace vantrel
