#pragma once
// Keeps a test process away from the user's files: HOME, XDG folders and Git's global and
// system configuration all point into one temporary folder for the life of the process.
#include <filesystem>

namespace vantrel::test {

// Sets the environment once per process (later calls do nothing) and initialises libgit2
// after it, so libgit2 never reads the real home folder. Gives back the fake home.
const std::filesystem::path& isolate_environment();

}  // namespace vantrel::test
