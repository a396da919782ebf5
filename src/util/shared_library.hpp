#pragma once
// A shared library opened while the program runs (dlopen) rather than when it starts, and
// the functions taken from it by name. For libraries that only some commands need: a process
// that never uses them never maps them, nor the libraries they bring along.
#include <memory>
#include <string>

#include "util/result.hpp"

namespace vantrel::util {

// One function to take from a library: where to put it and the name it has there.
template <class Fn>
struct LibraryFunction {
  Fn*& slot;
  const char* name;
};

// `function(api.easy_init, "curl_easy_init")`: the slot's type says the function's type.
template <class Fn>
LibraryFunction<Fn> function(Fn*& slot, const char* name) {
  return {slot, name};
}

class SharedLibrary {
 public:
  // Opens the library by its exact soname ("libcurl.so.4"), resolving all of its symbols now.
  // The error text names the library and says why it could not be loaded.
  static Result<SharedLibrary> open(const std::string& soname);

  // Fills every slot; the first function the library lacks fails it all, named in the text.
  template <class... Fn>
  Status bind(LibraryFunction<Fn>... functions) const {
    Status bound;
    ((bound = bound ? bind_one(functions) : bound), ...);
    return bound;
  }

  const std::string& soname() const { return soname_; }

 private:
  struct Close {
    void operator()(void* handle) const;
  };
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}

  Result<void*> address_of(const char* name) const;
  template <class Fn>
  Status bind_one(LibraryFunction<Fn> function) const {
    auto address = address_of(function.name);
    if (!address) return fail(address.error());
    function.slot = reinterpret_cast<Fn*>(*address);
    return {};
  }

  std::unique_ptr<void, Close> handle_;
  std::string soname_;
};

}  // namespace vantrel::util
