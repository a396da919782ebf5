#include "git/lg2/regex_match_data.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <utility>

// PCRE2's types as its header names them; only pointers to them pass through here.
struct pcre2_real_match_data_8;
struct pcre2_real_general_context_8;

namespace {

using MatchData = pcre2_real_match_data_8;
using GeneralContext = pcre2_real_general_context_8;
using CreateFunction = MatchData* (*)(uint32_t, GeneralContext*);
using FreeFunction = void (*)(MatchData*);

// Written once by reuse_regex_match_data(), before the first libgit2 call.
std::atomic<CreateFunction> real_create{nullptr};
std::atomic<FreeFunction> real_free{nullptr};

// The one block that libgit2's tests on this thread share; freed when the thread ends.
struct ThreadBlock {
  MatchData* data = nullptr;
  ~ThreadBlock() {
    if (data != nullptr) real_free.load()(std::exchange(data, nullptr));
  }
};
thread_local ThreadBlock thread_block;

// A one-pair block without a context, asked for by libgit2: the thread's own block.
MatchData* create_for(CreateFunction create, uint32_t pairs, GeneralContext* context,
                      bool from_libgit2) {
  if (pairs != 1 || context != nullptr || !from_libgit2) return create(pairs, context);
  if (thread_block.data == nullptr) thread_block.data = create(pairs, context);
  return thread_block.data;
}

void free_unless_kept(FreeFunction free_block, MatchData* data) {
  if (data != nullptr && data == thread_block.data) return;
  free_block(data);
}

}  // namespace

#if VANTREL_STATIC_LIBGIT2

// Linked in, libgit2's calls to PCRE2's match-data functions come here by these names (the
// build renames them in libgit2's archive); every other caller reaches PCRE2 itself.
extern "C" {
MatchData* pcre2_match_data_create_8(uint32_t pairs, GeneralContext* context);
void pcre2_match_data_free_8(MatchData* data);

MatchData* vantrel_lg2_pcre2_match_data_create_8(uint32_t pairs, GeneralContext* context) {
  return create_for(&pcre2_match_data_create_8, pairs, context, true);
}

void vantrel_lg2_pcre2_match_data_free_8(MatchData* data) {
  free_unless_kept(&pcre2_match_data_free_8, data);
}
}  // extern "C"

namespace vantrel::lg2 {

void reuse_regex_match_data() {
  real_create.store(&pcre2_match_data_create_8);
  real_free.store(&pcre2_match_data_free_8);
}

}  // namespace vantrel::lg2

#else

namespace {

// The library's libgit2 was built against; another one keeps the plain PCRE2 behaviour.
constexpr const char* kLibgit2Soname = "libgit2.so.1.5";

std::atomic<const void*> libgit2_base{nullptr};

// The start of the library holding `code`, or null.
const void* library_base_of(const void* code) {
  Dl_info info;
  if (dladdr(code, &info) == 0) return nullptr;
  return info.dli_fbase;
}

template <class Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// The definitions that the dynamic linker binds PCRE2's callers to.
MatchData* pcre2_match_data_create_8(uint32_t pairs, GeneralContext* context) {
  CreateFunction create = real_create.load();
  if (create == nullptr) create = next_definition<CreateFunction>("pcre2_match_data_create_8");
  const void* libgit2 = libgit2_base.load();
  return create_for(create, pairs, context,
                    libgit2 != nullptr &&
                        library_base_of(__builtin_return_address(0)) == libgit2);
}

void pcre2_match_data_free_8(MatchData* data) {
  FreeFunction free_block = real_free.load();
  if (free_block == nullptr) free_block = next_definition<FreeFunction>("pcre2_match_data_free_8");
  free_unless_kept(free_block, data);
}

}  // extern "C"

namespace vantrel::lg2 {

void reuse_regex_match_data() {
  const auto create = next_definition<CreateFunction>("pcre2_match_data_create_8");
  const auto free_block = next_definition<FreeFunction>("pcre2_match_data_free_8");
  void* libgit2 = dlopen(kLibgit2Soname, RTLD_LAZY | RTLD_NOLOAD);
  if (create == nullptr || free_block == nullptr || libgit2 == nullptr) return;
  const void* init = dlsym(libgit2, "git_libgit2_init");
  dlclose(libgit2);
  if (init == nullptr) return;
  real_create.store(create);
  real_free.store(free_block);
  libgit2_base.store(library_base_of(init));
}

}  // namespace vantrel::lg2

#endif  // VANTREL_STATIC_LIBGIT2
