/*
 * Writes executable shell scripts and builds a PATH value in which their folder is searched first.
 */
#include "support/fake_program.hpp"

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace vantrel::test {

void write_fake_program(const std::filesystem::path& folder, const std::string& name,
                        const std::string& body) {
  const std::filesystem::path path = folder / name;
  write_file(path, "#!/bin/sh\n" + body);
  // Replaces the whole mode, giving 0750, so the owner can run the script whatever the umask left
  // on the new file.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

std::string path_with_first(const std::filesystem::path& folder) {
  const char* current = std::getenv("PATH");
  return folder.string() + ":" + (current != nullptr ? current : "/usr/bin:/bin");
}

}  // namespace vantrel::test
