#include "util/shared_library.hpp"

#include <dlfcn.h>

namespace vantrel::util {
namespace {

std::string last_loader_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

void SharedLibrary::Close::operator()(void* handle) const { ::dlclose(handle); }

Result<SharedLibrary> SharedLibrary::open(const std::string& soname) {
  // Local: its symbols serve only the lookups below, never another library's references.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return fail("the library " + soname + " could not be loaded (" + last_loader_error() + ")");
  }
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::address_of(const char* name) const {
  ::dlerror();  // clears an earlier error, so that the text below is this lookup's
  void* address = ::dlsym(handle_.get(), name);
  if (address == nullptr) {
    return fail("the library " + soname_ + " lacks the function " + name + " (" +
                last_loader_error() + ")");
  }
  return address;
}

}  // namespace vantrel::util
