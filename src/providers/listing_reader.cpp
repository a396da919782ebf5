#include "providers/listing_reader.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "util/json_reader.hpp"

namespace vantrel::providers {
namespace {

using json = JsonValue;

// Where a record keeps one field: an id (required unsigned integer), a required text, or an
// optional text (absent or null: none).
template <class Record>
using FieldTarget = std::variant<uint64_t Record::*, std::string Record::*,
                                 std::optional<std::string> Record::*>;

template <class Record>
struct Field {
  std::string_view key;
  FieldTarget<Record> target;

  bool required() const { return !std::holds_alternative<std::optional<std::string> Record::*>(target); }
};

constexpr size_t kRecordFields = 9;

template <class Record>
using Fields = std::array<Field<Record>, kRecordFields>;

const Fields<GitHubRepo> kGitHubRepoFields{{
    {"id", &GitHubRepo::id},
    {"name", &GitHubRepo::name},
    {"full_name", &GitHubRepo::full_name},
    {"description", &GitHubRepo::description},
    {"ssh_url", &GitHubRepo::ssh_url},
    {"clone_url", &GitHubRepo::clone_url},
    {"html_url", &GitHubRepo::html_url},
    {"default_branch", &GitHubRepo::default_branch},
    {"updated_at", &GitHubRepo::updated_at},
}};

const Fields<GitLabProject> kGitLabProjectFields{{
    {"id", &GitLabProject::id},
    {"name", &GitLabProject::name},
    {"path_with_namespace", &GitLabProject::path_with_namespace},
    {"description", &GitLabProject::description},
    {"ssh_url_to_repo", &GitLabProject::ssh_url_to_repo},
    {"http_url_to_repo", &GitLabProject::http_url_to_repo},
    {"web_url", &GitLabProject::web_url},
    {"default_branch", &GitLabProject::default_branch},
    {"last_activity_at", &GitLabProject::last_activity_at},
}};

enum class Shape {
  List,         // the answer is the array of records
  SearchItems,  // the answer is an object whose "items" member is the array of records
};

// The parser's events, followed by depth: the answer itself opens at depth 1, the array of
// records at list_depth_, each record at list_depth_ + 1. A value no record reads is skipped
// whole, its nesting only counted. Returning false stops the parser: the answer failed.
template <class Record>
class ListReader final : public nlohmann::json_sax<json> {
 public:
  ListReader(const Fields<Record>& fields, Shape shape, const EachRecord<Record>& each)
      : fields_(fields), shape_(shape), each_(each) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(Other{}); }
  bool number_integer(number_integer_t value) override {
    // "-0" reads as a signed zero, a valid id; any other signed value is negative.
    return value == 0 ? scalar(uint64_t{0}) : scalar(Other{});
  }
  bool number_unsigned(number_unsigned_t value) override { return scalar(uint64_t{value}); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Other{}); }
  bool string(string_t& value) override { return scalar(&value); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(/*object=*/true); }
  bool start_array(std::size_t) override { return open(/*object=*/false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (skipping()) return true;
    if (in_record()) {
      field_ = nullptr;
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key != name) continue;
        if (seen_[i]) return false;  // a known key given twice
        seen_[i] = true;
        field_ = &fields_[i];
      }
      return true;
    }
    // The members of the search object.
    member_is_items_ = name == "items";
    if (member_is_items_) {
      if (items_seen_) return false;
      items_seen_ = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Other {};  // a value that is neither null, a text nor a possible id
  using Scalar = std::variant<std::nullptr_t, uint64_t, const string_t*, Other>;

  bool skipping() const { return skip_depth_ != 0; }
  bool in_record() const { return list_depth_ != 0 && depth_ == list_depth_ + 1; }

  // A value that is no container, at the current depth.
  bool scalar(Scalar value) {
    if (skipping()) return true;
    if (in_record()) return field_ == nullptr || assign(*field_, value);
    if (depth_ == 1 && shape_ == Shape::SearchItems) return !member_is_items_;
    return false;  // the answer, or an element of the list, that is not what it must be
  }

  bool assign(const Field<Record>& field, const Scalar& value) {
    if (auto* id = std::get_if<uint64_t Record::*>(&field.target)) {
      if (!std::holds_alternative<uint64_t>(value)) return false;
      record_.*(*id) = std::get<uint64_t>(value);
      return true;
    }
    // Texts are copied, not moved: the parser keeps its buffer and so need not grow it again,
    // one character at a time, for every text that follows.
    auto* const* text = std::get_if<const string_t*>(&value);
    if (auto* required = std::get_if<std::string Record::*>(&field.target)) {
      if (text == nullptr) return false;
      record_.*(*required) = **text;
      return true;
    }
    auto optional = std::get<std::optional<std::string> Record::*>(field.target);
    if (std::holds_alternative<std::nullptr_t>(value)) return true;
    if (text == nullptr) return false;
    record_.*optional = **text;
    return true;
  }

  bool open(bool object) {
    if (depth_ >= kMaxJsonDepth) return false;  // the tree reader's bound, kept alike
    const size_t outer = depth_++;
    if (skipping()) return true;
    if (outer == 0) {
      // The answer itself.
      if (shape_ == Shape::List && !object) list_depth_ = depth_;
      return shape_ == Shape::List ? !object : object;
    }
    if (list_depth_ != 0 && outer == list_depth_) {
      if (!object) return false;  // an element of the list that is no record
      record_ = Record{};
      seen_ = {};
      field_ = nullptr;
      return true;
    }
    if (list_depth_ != 0 && outer == list_depth_ + 1) {
      if (field_ != nullptr) return false;  // a container where a field wants a text or id
      skip_depth_ = depth_;
      return true;
    }
    // A member of the search object.
    if (member_is_items_) {
      if (object) return false;
      list_depth_ = depth_;
      return true;
    }
    skip_depth_ = depth_;
    return true;
  }

  bool close() {
    const size_t inner = depth_--;
    if (skipping()) {
      if (inner == skip_depth_) skip_depth_ = 0;
      return true;
    }
    if (list_depth_ != 0 && inner == list_depth_ + 1) return finish_record();
    if (list_depth_ != 0 && inner == list_depth_) {
      list_depth_ = 0;
      member_is_items_ = false;
      return true;
    }
    // The search object ends: it must have held its list.
    return shape_ == Shape::List || items_seen_;
  }

  bool finish_record() {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].required() && !seen_[i]) return false;
    }
    each_(std::move(record_));
    return true;
  }

  const Fields<Record>& fields_;
  const Shape shape_;
  const EachRecord<Record>& each_;

  size_t depth_ = 0;       // containers open
  size_t list_depth_ = 0;  // depth inside the array of records while it is open, else 0
  size_t skip_depth_ = 0;  // depth inside the value being skipped, else 0
  bool member_is_items_ = false;
  bool items_seen_ = false;

  Record record_;
  std::array<bool, kRecordFields> seen_{};
  const Field<Record>* field_ = nullptr;  // the field the next value of the record is for
};

template <class Record>
bool read_list(std::string_view body, const Fields<Record>& fields, Shape shape,
               const EachRecord<Record>& each) {
  ListReader<Record> reader(fields, shape, each);
  return json::sax_parse(body, &reader, json::input_format_t::json, /*strict=*/true);
}

}  // namespace

bool read_github_repo_list(std::string_view body, const EachRecord<GitHubRepo>& each) {
  return read_list(body, kGitHubRepoFields, Shape::List, each);
}

bool read_github_search_items(std::string_view body, const EachRecord<GitHubRepo>& each) {
  return read_list(body, kGitHubRepoFields, Shape::SearchItems, each);
}

bool read_gitlab_project_list(std::string_view body, const EachRecord<GitLabProject>& each) {
  return read_list(body, kGitLabProjectFields, Shape::List, each);
}

}  // namespace vantrel::providers
