#pragma once
// Reads a diff answer's JSON text back as short row texts, checking on the way that every
// record has exactly its fields, in their order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

using Rows = std::vector<std::string>;

struct DiffAnswer {
  std::string file_path;
  Rows rows;
  bool is_binary = false;
  std::optional<std::uint64_t> first_change_line;  // full-file answers only
};

namespace detail {

inline std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// A number as its decimal text, null as "-".
inline std::string number_text(const nlohmann::ordered_json& value) {
  EXPECT_TRUE(value.is_null() || value.is_number_unsigned()) << value.dump();
  return value.is_null() ? "-" : std::to_string(value.get<std::uint64_t>());
}

}  // namespace detail

// A patch answer, each row as "origin|content|old|new".
inline DiffAnswer read_patch_answer(const std::string& text) {
  const auto json = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(detail::keys_of(json), (std::vector<std::string>{"file_path", "lines", "is_binary"})) << text;
  DiffAnswer answer{json["file_path"], {}, json["is_binary"], std::nullopt};
  for (const auto& row : json["lines"]) {
    EXPECT_EQ(detail::keys_of(row),
              (std::vector<std::string>{"origin", "content", "old_lineno", "new_lineno"}));
    answer.rows.push_back(row["origin"].get<std::string>() + "|" + row["content"].get<std::string>() + "|" +
                          detail::number_text(row["old_lineno"]) + "|" +
                          detail::number_text(row["new_lineno"]));
  }
  return answer;
}

// A full-file answer, each row as "line|content|type".
inline DiffAnswer read_full_answer(const std::string& text) {
  const auto json = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(detail::keys_of(json),
            (std::vector<std::string>{"file_path", "lines", "is_binary", "first_change_line"}))
      << text;
  DiffAnswer answer{json["file_path"], {}, json["is_binary"], std::nullopt};
  if (!json["first_change_line"].is_null()) answer.first_change_line = json["first_change_line"];
  for (const auto& row : json["lines"]) {
    EXPECT_EQ(detail::keys_of(row), (std::vector<std::string>{"line_num", "content", "change_type"}));
    answer.rows.push_back(detail::number_text(row["line_num"]) + "|" + row["content"].get<std::string>() +
                          "|" + row["change_type"].get<std::string>());
  }
  return answer;
}

}  // namespace vantrel::test
