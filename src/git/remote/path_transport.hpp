#pragma once
// The program's transport for a remote reached by a path on this machine ("/srv/repo.git",
// "../repo", "file:///srv/repo.git"): libgit2 stays the client and speaks its smart protocol
// with `git upload-pack` (fetch, listings) or `git receive-pack` (push) run as a child for the
// repository (see git_service_child.hpp). git answers as a git fetch or push of the same path
// would, and sends the deltas the repository already stores, where libgit2's own local
// transport builds and compresses a whole pack inside the program.
//
// It serves only what libgit2's own local transport would have served the same way: a path
// libgit2 opens as a repository (no search upwards), with git on PATH, not shallow, and for a
// push a bare repository (libgit2 refuses to push into any other); everything else steps aside
// to libgit2's own choice.
#include <git2.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantrel::git {

// The Git folder that `url` reaches as libgit2's local transport would open it, when the
// program's transport serves it for `direction`; none when it steps aside.
std::optional<std::filesystem::path> git_folder_served_by_child(std::string_view url,
                                                                git_direction direction);

// The local path libgit2 reads from `url`: a "file://" URL (percent-decoded, as libgit2 reads
// it) or the path itself; none for a URL of any other form.
std::optional<std::string> local_path_of_url(std::string_view url);

// True when a program named `git` is on PATH (a regular file this process may run).
bool git_on_path();

// For a libgit2 transport callback: the program's transport for `url` when it serves it for
// `direction`; otherwise `*out` stays null. Gives libgit2's result code. `pushed_ref`, when
// not empty, is the one reference a push updates: libgit2 is then shown the server's branches
// alone when the server holds it (see push_listing.hpp).
int open_path_transport_for(git_transport** out, git_remote* owner, std::string_view url,
                            git_direction direction, std::string_view pushed_ref = {});

}  // namespace vantrel::git
