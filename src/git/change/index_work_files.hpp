#pragma once
// The files a change of the index builds beside it before it takes index.lock. Each is named
// for the process that made it ("index.vantrel-{pid}-{random}", and that name with ".lock" or
// ".new" after it), so that the changes of two programs never share one, and what a process
// that is gone left behind can be told from what a running one is still using.
#include <filesystem>

namespace vantrel::git {

// A name of this process's own for a change's files, beside `index_path`.
std::filesystem::path new_index_work_path(const std::filesystem::path& index_path);

// With index.lock held: removes the work files beside `index_path` whose process no longer
// runs, and the one an earlier version of this program used while it held index.lock
// ("index.vantrel-new"). Files of running processes, this one's included, stay.
void remove_stale_index_work_files(const std::filesystem::path& index_path);

}  // namespace vantrel::git
