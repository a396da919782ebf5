#pragma once
// Stand-in programs for tests: a shell script written into a folder that the test puts first
// on PATH, so the code under test starts it instead of the real program.
#include <filesystem>
#include <string>

namespace vantrel::test {

// Writes `folder/name` as an executable "#!/bin/sh" script with `body` after the first line.
void write_fake_program(const std::filesystem::path& folder, const std::string& name,
                        const std::string& body);

// `folder` followed by the current PATH, ready for a ScopedEnv of PATH.
std::string path_with_first(const std::filesystem::path& folder);

}  // namespace vantrel::test
