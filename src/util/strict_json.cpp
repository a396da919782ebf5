/*
 * Builds a JSON document from the parser's events, because a finished object no longer shows that
 * a key came twice. Values go into the innermost open container, kept on a stack; a key event only
 * remembers the name under which the next value is stored. Repeated names are written into the
 * object itself, where has_duplicate_key finds them later.
 */
#include "util/strict_json.hpp"

#include <vector>

namespace vantrel {
namespace {

using json = nlohmann::json;

// Builds the document like nlohmann's own DOM builder, but records keys given twice.
class StrictBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit StrictBuilder(json& root) : root_(root) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    json* slot = place(json::object());
    stack_.push_back(slot);
    return true;
  }
  bool key(string_t& k) override {
    json& object = *stack_.back();
    // Checked before the new value is stored, while the object holds just its earlier members.
    // With {"a":1,"a":2,"a":3} the marker lists a twice and the member ends as 3.
    if (object.contains(k) && !is_duplicate_marker(k)) {
      object[std::string(kDuplicateKeysMember)].push_back(k);
    }
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    json* slot = place(json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Kept for parse_strict_json; returning false makes sax_parse stop and report failure.
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool put(json value) {
    place(std::move(value));
    return true;
  }

  json* place(json value) {
    // No container is open, so this value is the document itself.
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key finds its earlier slot here, so the later value replaces the first.
    json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  json& root_;
  // The open containers, outermost first. The pointers stay valid because a container gains no
  // member while one inside it is open.
  std::vector<json*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::optional<json> parse_strict_json(std::string_view text, std::string* error) {
  json root;
  StrictBuilder builder(root);
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder,
                                  json::input_format_t::json, /*strict=*/true);
  if (!ok) {
    if (error != nullptr) *error = builder.error();
    return std::nullopt;
  }
  return root;
}

bool has_duplicate_key(const json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto marker = object.find(std::string(kDuplicateKeysMember));
  if (marker == object.end()) return false;
  for (const auto& name : *marker) {
    if (name.is_string() && name.get_ref<const std::string&>() == key) return true;
  }
  return false;
}

bool is_duplicate_marker(std::string_view key) { return key == kDuplicateKeysMember; }

}  // namespace vantrel
