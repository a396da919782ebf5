#pragma once
// Where libgit2's ignore reader (1.5) stops making progress. After a pattern it moves to the
// next line; a line that yields no pattern leaves it where the pattern's scan stopped, and a
// scan stops at any blank other than a space, tab or carriage return. A form feed or vertical
// tab that a line offers before any pattern text (after blanks, a leading `!`, one leading `/`)
// is therefore read again and again, for ever. git and libgit2 read every other text fine.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::git {

// The line (from 1) at which the reader would stall on the content of an ignore file, as it
// reads it (a UTF-8 byte order mark skipped, nothing past a NUL); 0 when it reads to the end.
std::size_t ignore_reader_stall_line(std::string_view content);

// "line {line} starts with a form feed or vertical tab, which Git's ignore rules cannot hold".
std::string ignore_stall_reason(std::size_t line);

// "Cannot read {file}: " and the reason above.
std::string ignore_stall_text(std::string_view file, std::size_t line);

}  // namespace vantrel::git
