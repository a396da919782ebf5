#include "git/remote/packed_clone_refs.hpp"

#include <fcntl.h>
#include <git2/sys/refdb_backend.h>
#include <git2/sys/refs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/lg2/handles.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {

namespace fs = std::filesystem;

// What the fetch asked to write while ours stood in front.
struct KeptWrites {
  // One write the fetch asked for, in the order it came.
  struct Kept {
    std::string name;
    git_oid id;
    std::size_t writer;  // index into `writers`
  };
  // Who and why, for the reflog entries a replay writes; consecutive writes share one.
  struct Writer {
    lg2::Signature who;
    std::string message;
    bool has_message = false;
  };

  std::vector<Kept> kept;
  std::unordered_map<std::string, std::size_t> last_write;  // name → its last entry of `kept`
  std::vector<Writer> writers;
  bool unsure = false;  // a kept name that libgit2's loose store might treat differently
};

struct PackedCloneRefs::State : KeptWrites {
  git_repository* repo = nullptr;
  git_refdb* refdb = nullptr;            // the repository's own; lives while the repository does
  git_refdb_backend* inner = nullptr;    // libgit2's store, while ours stands in front of it
  git_refdb_backend* front = nullptr;    // ours, while installed
  CloneRefsReport report;
};

namespace {

using State = PackedCloneRefs::State;

constexpr std::string_view kRemotes = "refs/remotes/";
constexpr std::string_view kTags = "refs/tags/";
// A loose file's name plus ".lock" must fit the file system's limit of 255 bytes.
constexpr std::size_t kLongestComponent = 200;
constexpr std::size_t kLongestName = 1024;

struct Backend {
  git_refdb_backend parent;  // first: libgit2 hands back a pointer to it
  std::shared_ptr<State> state;
};

std::shared_ptr<State> state_of(git_refdb_backend* backend) {
  return reinterpret_cast<Backend*>(backend)->state;
}

bool in_kept_namespace(std::string_view name) {
  return name.starts_with(kRemotes) || name.starts_with(kTags);
}

// A name whose loose file libgit2 writes like any other: no component near the file-name
// limit, and not a symbolic reference's usual name.
bool plain_loose_name(std::string_view name) {
  if (name.size() > kLongestName) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (end - start > kLongestComponent) return false;
    if (end == name.size() && name.substr(start) == "HEAD") return false;
    start = end + 1;
  }
  return true;
}

bool same_writer(const KeptWrites::Writer& writer, const git_signature* who, const char* message) {
  if ((writer.who == nullptr) != (who == nullptr)) return false;
  if (who != nullptr) {
    const git_signature& a = *writer.who;
    if (std::string_view(a.name) != who->name || std::string_view(a.email) != who->email ||
        a.when.time != who->when.time || a.when.offset != who->when.offset) {
      return false;
    }
  }
  if (writer.has_message != (message != nullptr)) return false;
  return message == nullptr || writer.message == message;
}

std::size_t writer_for(KeptWrites& state, const git_signature* who, const char* message) {
  if (!state.writers.empty() && same_writer(state.writers.back(), who, message)) {
    return state.writers.size() - 1;
  }
  KeptWrites::Writer writer;
  if (who != nullptr) {
    git_signature* copy = nullptr;
    if (git_signature_dup(&copy, who) == 0) writer.who.reset(copy);
    git_error_clear();
  }
  writer.has_message = message != nullptr;
  if (message != nullptr) writer.message = message;
  state.writers.push_back(std::move(writer));
  return state.writers.size() - 1;
}

// Every kept write through libgit2's store, in the order the fetch made them.
int replay(const KeptWrites& state, git_refdb_backend* inner, CloneRefsReport& report) {
  for (const KeptWrites::Kept& kept : state.kept) {
    lg2::Reference ref(git_reference__alloc(kept.name.c_str(), &kept.id, nullptr));
    if (ref == nullptr) return -1;
    const KeptWrites::Writer& writer = state.writers[kept.writer];
    const int code = inner->write(inner, ref.get(), 1, writer.who.get(),
                                  writer.has_message ? writer.message.c_str() : nullptr, nullptr,
                                  nullptr);
    if (code < 0) return code;
  }
  report.route = CloneRefsRoute::replayed;
  report.references = state.kept.size();
  return 0;
}

// True when `folder` (if it exists) holds nothing but folders.
bool holds_only_folders(const fs::path& folder) {
  std::error_code error;
  const auto status = fs::symlink_status(folder, error);
  if (error) return error == std::errc::no_such_file_or_directory;
  if (!fs::is_directory(status)) return false;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_directory(error) || it->is_symlink(error)) return false;
  }
  return !error;
}

struct PackedLine {
  const std::string* name;
  git_oid id;
  std::optional<git_oid> peeled;
};

// The packed lines in name order, each tag with the object it peels to; none when a name
// would stand in the way of another (a file where a folder must be) or a peel cannot be read.
std::optional<std::vector<PackedLine>> packed_lines(git_repository* repo,
                                                    const KeptWrites& state) {
  std::vector<PackedLine> lines;
  lines.reserve(state.last_write.size());
  for (const auto& [name, at] : state.last_write) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      if (state.last_write.contains(name.substr(0, slash))) return std::nullopt;
    }
    lines.push_back({&name, state.kept[at].id, std::nullopt});
  }
  std::sort(lines.begin(), lines.end(),
            [](const PackedLine& a, const PackedLine& b) { return *a.name < *b.name; });

  lg2::Odb odb;
  if (git_repository_odb(lg2::out(odb), repo) != 0) return std::nullopt;
  for (PackedLine& line : lines) {
    if (!line.name->starts_with(kTags)) continue;
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb.get(), &line.id) != 0) return std::nullopt;
    if (type != GIT_OBJECT_TAG) continue;
    lg2::Object tag;
    lg2::Object target;
    if (git_object_lookup(lg2::out(tag), repo, &line.id, GIT_OBJECT_ANY) != 0) {
      return std::nullopt;
    }
    if (git_object_peel(lg2::out(target), tag.get(), GIT_OBJECT_ANY) != 0) return std::nullopt;
    line.peeled = *git_object_id(target.get());
  }
  return lines;
}

std::string packed_text(const std::vector<PackedLine>& lines) {
  std::string text = "# pack-refs with: peeled sorted \n";
  text.reserve(text.size() + lines.size() * 100);
  char hex[GIT_OID_HEXSZ + 1];
  for (const PackedLine& line : lines) {
    git_oid_tostr(hex, sizeof hex, &line.id);
    text.append(hex).append(" ").append(*line.name).append("\n");
    if (line.peeled) {
      git_oid_tostr(hex, sizeof hex, &*line.peeled);
      text.append("^").append(hex).append("\n");
    }
  }
  return text;
}

// Writes `text` as packed-refs under its lock file; false (and nothing changed) on failure.
bool write_packed_file(const fs::path& packed, const std::string& text) {
  const std::string lock = packed.string() + ".lock";
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<std::size_t>(wrote);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(lock.c_str(), packed.c_str()) == 0;
  if (!ok) ::unlink(lock.c_str());
  return ok;
}

// One packed-refs file for everything kept, when it holds exactly what the loose writes
// would; false when the caller must replay instead.
bool write_packed(git_repository* repo, const KeptWrites& state, CloneRefsReport& report) {
  if (state.unsure) return false;
  const fs::path common = git_repository_commondir(repo);
  const fs::path packed = common / "packed-refs";
  struct stat existing;
  if (::lstat(packed.c_str(), &existing) == 0 || errno != ENOENT) return false;
  if (!holds_only_folders(common / "refs" / "remotes") ||
      !holds_only_folders(common / "refs" / "tags")) {
    return false;
  }
  auto lines = packed_lines(repo, state);
  git_error_clear();
  if (!lines || !write_packed_file(packed, packed_text(*lines))) return false;
  report.route = CloneRefsRoute::packed;
  report.references = lines->size();
  return true;
}

// Puts libgit2's store back in front, then writes what was kept (the writes may call back
// into the repository's store, which must be libgit2's by then). Our backend is released
// here: a caller inside one of its callbacks must not touch it afterwards.
int hand_back(const std::shared_ptr<State>& state) {
  git_refdb_backend* inner = state->inner;
  git_repository* repo = state->repo;
  KeptWrites kept = std::move(static_cast<KeptWrites&>(*state));
  static_cast<KeptWrites&>(*state) = KeptWrites{};
  state->inner = nullptr;  // now the refdb's again, not ours to release
  git_refdb_set_backend(state->refdb, inner);
  if (kept.kept.empty() || write_packed(repo, kept, state->report)) return 0;
  return replay(kept, inner, state->report);
}

// Our front for any step that is not a kept write or a lookup: libgit2's store takes over.
git_refdb_backend* handed_back(git_refdb_backend* backend, int& code) {
  auto state = state_of(backend);
  git_refdb_backend* inner = state->inner;
  code = hand_back(state);
  return inner;
}

int front_exists(int* exists, git_refdb_backend* backend, const char* name) {
  const auto& state = reinterpret_cast<Backend*>(backend)->state;
  if (state->last_write.contains(name)) {
    *exists = 1;
    return 0;
  }
  return state->inner->exists(exists, state->inner, name);
}

int front_lookup(git_reference** out, git_refdb_backend* backend, const char* name) {
  const auto& state = reinterpret_cast<Backend*>(backend)->state;
  if (auto found = state->last_write.find(name); found != state->last_write.end()) {
    *out = git_reference__alloc(name, &state->kept[found->second].id, nullptr);
    return *out != nullptr ? 0 : -1;
  }
  return state->inner->lookup(out, state->inner, name);
}

int front_write(git_refdb_backend* backend, const git_reference* ref, int force,
                const git_signature* who, const char* message, const git_oid* old,
                const char* old_target) {
  const auto& state = reinterpret_cast<Backend*>(backend)->state;
  const std::string_view name = git_reference_name(ref);
  if (force != 0 && old == nullptr && old_target == nullptr &&
      git_reference_type(ref) == GIT_REFERENCE_DIRECT && in_kept_namespace(name)) {
    if (!plain_loose_name(name)) state->unsure = true;
    state->kept.push_back({std::string(name), *git_reference_target(ref),
                           writer_for(*state, who, message)});
    state->last_write[state->kept.back().name] = state->kept.size() - 1;
    return 0;
  }
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->write(inner, ref, force, who, message, old, old_target);
}

// An iteration over a store that holds no reference at all.
int no_next(git_reference**, git_reference_iterator*) { return GIT_ITEROVER; }
int no_next_name(const char**, git_reference_iterator*) { return GIT_ITEROVER; }
void free_empty(git_reference_iterator* iterator) { delete iterator; }

// Nothing kept, no packed-refs file and no file under refs/: libgit2's store would iterate
// over nothing (the clone asks before it fetches whether the new repository is empty).
bool store_is_empty(const State& state) {
  const fs::path common = git_repository_commondir(state.repo);
  struct stat existing;
  const bool no_packed = ::lstat((common / "packed-refs").c_str(), &existing) != 0 && errno == ENOENT;
  return state.kept.empty() && no_packed && holds_only_folders(common / "refs");
}

int front_iterator(git_reference_iterator** out, git_refdb_backend* backend, const char* glob) {
  if (store_is_empty(*reinterpret_cast<Backend*>(backend)->state)) {
    *out = new git_reference_iterator{nullptr, no_next, no_next_name, free_empty};
    return 0;
  }
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->iterator(out, inner, glob);
}

int front_rename(git_reference** out, git_refdb_backend* backend, const char* old_name,
                 const char* new_name, int force, const git_signature* who, const char* message) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->rename(out, inner, old_name, new_name, force, who, message);
}

int front_del(git_refdb_backend* backend, const char* name, const git_oid* old_id,
              const char* old_target) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->del(inner, name, old_id, old_target);
}

int front_compress(git_refdb_backend* backend) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->compress(inner);
}

int front_has_log(git_refdb_backend* backend, const char* name) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->has_log(inner, name);
}

int front_ensure_log(git_refdb_backend* backend, const char* name) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->ensure_log(inner, name);
}

int front_reflog_read(git_reflog** out, git_refdb_backend* backend, const char* name) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->reflog_read(out, inner, name);
}

int front_reflog_write(git_refdb_backend* backend, git_reflog* reflog) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->reflog_write(inner, reflog);
}

int front_reflog_rename(git_refdb_backend* backend, const char* old_name, const char* new_name) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->reflog_rename(inner, old_name, new_name);
}

int front_reflog_delete(git_refdb_backend* backend, const char* name) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->reflog_delete(inner, name);
}

int front_lock(void** payload, git_refdb_backend* backend, const char* name) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->lock(payload, inner, name);
}

int front_unlock(git_refdb_backend* backend, void* payload, int success, int update_reflog,
                 const git_reference* ref, const git_signature* sig, const char* message) {
  int code = 0;
  git_refdb_backend* inner = handed_back(backend, code);
  if (code < 0) return code;
  return inner->unlock(inner, payload, success, update_reflog, ref, sig, message);
}

// Called by the refdb when it lets go of our front: on hand-back, or with the repository.
void front_free(git_refdb_backend* backend) {
  auto* front = reinterpret_cast<Backend*>(backend);
  State& state = *front->state;
  if (state.inner != nullptr) state.inner->free(state.inner);
  state.inner = nullptr;
  state.front = nullptr;
  state.refdb = nullptr;
  delete front;
}

}  // namespace

Result<PackedCloneRefs> PackedCloneRefs::install(git_repository* repo) {
  auto state = std::make_shared<State>();
  lg2::Refdb refdb;
  if (int code = git_repository_refdb(lg2::out(refdb), repo); code != 0) {
    return fail(git_error_text(code));
  }
  git_refdb_backend* inner = nullptr;
  if (int code = git_refdb_backend_fs(&inner, repo); code != 0) return fail(git_error_text(code));

  auto* front = new Backend{};
  git_refdb_init_backend(&front->parent, GIT_REFDB_BACKEND_VERSION);
  front->parent.exists = front_exists;
  front->parent.lookup = front_lookup;
  front->parent.iterator = front_iterator;
  front->parent.write = front_write;
  front->parent.rename = front_rename;
  front->parent.del = front_del;
  front->parent.compress = front_compress;
  front->parent.has_log = front_has_log;
  front->parent.ensure_log = front_ensure_log;
  front->parent.free = front_free;
  front->parent.reflog_read = front_reflog_read;
  front->parent.reflog_write = front_reflog_write;
  front->parent.reflog_rename = front_reflog_rename;
  front->parent.reflog_delete = front_reflog_delete;
  front->parent.lock = front_lock;
  front->parent.unlock = front_unlock;
  front->state = state;

  state->repo = repo;
  state->refdb = refdb.get();  // the repository keeps its own reference to it
  state->inner = inner;
  state->front = &front->parent;
  if (int code = git_refdb_set_backend(refdb.get(), &front->parent); code != 0) {
    front_free(&front->parent);
    return fail(git_error_text(code));
  }
  return PackedCloneRefs(std::move(state));
}

Status PackedCloneRefs::finish() {
  if (state_->front == nullptr) return {};
  if (int code = hand_back(state_); code < 0) return fail(git_error_text(code));
  return {};
}

const CloneRefsReport& PackedCloneRefs::report() const { return state_->report; }

}  // namespace vantrel::git
