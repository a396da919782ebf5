#include "git/status/ignore_rule_lines.hpp"

#include <algorithm>

namespace vantrel::git {
namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Past the rest of this line and any line ends and carriage returns after it.
std::size_t next_line(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] != '\n') ++at;
  while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// Trailing spaces and tabs that no backslash escapes.
std::size_t trailing_blanks(std::string_view pattern) {
  std::size_t n = pattern.size();
  for (; n > 0; --n) {
    if (pattern[n - 1] != ' ' && pattern[n - 1] != '\t') break;
    std::size_t i = n;
    while (i > 1 && pattern[i - 2] == '\\') --i;
    if ((n - i) % 2 != 0) break;
  }
  return pattern.size() - n;
}

}  // namespace

std::size_t ignore_reader_stall_line(std::string_view content) {
  std::string_view text = content;
  const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  text = text.substr(0, text.find('\0'));
  std::size_t scan = std::min(bom, text.size());
  while (scan < text.size()) {
    std::size_t pattern = scan;
    const char first = text[pattern];
    if (first == '#' || first == '\n' ||
        (first == '\r' && pattern + 1 < text.size() && text[pattern + 1] == '\n')) {
      scan = next_line(text, pattern);
      continue;
    }
    if (first == '!') ++pattern;
    // The pattern runs to the first blank no backslash escapes, spaces, tabs and carriage
    // returns within it; a slash opening it is dropped.
    std::size_t end = pattern;
    int slashes = 0;
    bool escaped = false;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (c == '\\' && !escaped) {
        escaped = true;
        continue;
      }
      if (blank(c) && !escaped) {
        if (c != ' ' && c != '\t' && c != '\r') break;
      } else if (c == '/') {
        if (++slashes == 1 && pattern == end) ++pattern;
      }
      escaped = false;
    }
    std::size_t length = end - pattern;
    if (length > 0 && text[pattern + length - 1] == '\r') --length;
    if (length > 0) length -= trailing_blanks(text.substr(pattern, length));
    if (length > 0) {
      scan = next_line(text, end);
      continue;
    }
    // No pattern: the reader resumes where the scan stopped.
    if (end < text.size() && (text[end] == '\f' || text[end] == '\v')) {
      return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + end, '\n'));
    }
    scan = end;
  }
  return 0;
}

std::string ignore_stall_reason(std::size_t line) {
  return "line " + std::to_string(line) +
         " starts with a form feed or vertical tab, which Git's ignore rules cannot hold";
}

std::string ignore_stall_text(std::string_view file, std::size_t line) {
  return "Cannot read " + std::string(file) + ": " + ignore_stall_reason(line);
}

}  // namespace vantrel::git
