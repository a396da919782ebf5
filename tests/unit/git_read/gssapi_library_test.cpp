// With libgit2 linked in, its GSSAPI calls go through the program's stand-ins, which open the
// Kerberos library on the first call and hand each call, with its arguments, to it.
#if VANTREL_STATIC_LIBGIT2

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The stand-ins, declared as libgit2 sees them (RFC 2744's C binding).
extern "C" {
struct GssBuffer {
  std::size_t length;
  void* value;
};
extern void* GSS_C_NT_HOSTBASED_SERVICE;
std::uint32_t gss_indicate_mechs(std::uint32_t* minor, void** mechs);
std::uint32_t gss_release_oid_set(std::uint32_t* minor, void** mechs);
std::uint32_t gss_import_name(std::uint32_t* minor, GssBuffer* name, void* type, void** out);
std::uint32_t gss_release_name(std::uint32_t* minor, void** name);
std::uint32_t gss_display_status(std::uint32_t* minor, std::uint32_t status, int type,
                                 void* mech, std::uint32_t* context, GssBuffer* text);
std::uint32_t gss_release_buffer(std::uint32_t* minor, GssBuffer* buffer);
}

namespace {

constexpr const char* kSoname = "libgssapi_krb5.so.2";
constexpr std::uint32_t kComplete = 0;
constexpr std::uint32_t kBadName = 2u << 16;  // GSS_S_BAD_NAME
constexpr int kMajorStatus = 1;               // GSS_C_GSS_CODE

bool library_loaded() {
  void* handle = dlopen(kSoname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(GssapiLibrary, OpenedOnTheFirstCallAndAnsweringAsItself) {
  EXPECT_FALSE(library_loaded()) << "mapped before any GSSAPI call";

  std::uint32_t minor = 0;
  void* mechs = nullptr;
  ASSERT_EQ(gss_indicate_mechs(&minor, &mechs), kComplete);
  EXPECT_TRUE(library_loaded());
  ASSERT_NE(mechs, nullptr);
  EXPECT_EQ(gss_release_oid_set(&minor, &mechs), kComplete);
  EXPECT_EQ(mechs, nullptr);

  // The host-based service name type libgit2 passes is the library's own by the time it
  // arrives: the name is taken as a service at a host.
  std::string service = "HTTP@git.example.test";
  GssBuffer buffer{service.size(), service.data()};
  void* name = nullptr;
  ASSERT_EQ(gss_import_name(&minor, &buffer, GSS_C_NT_HOSTBASED_SERVICE, &name), kComplete);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(gss_release_name(&minor, &name), kComplete);

  // A status text comes back from the library and is released through it.
  std::uint32_t context = 0;
  GssBuffer text{0, nullptr};
  ASSERT_EQ(gss_display_status(&minor, kBadName, kMajorStatus, nullptr, &context, &text),
            kComplete);
  ASSERT_NE(text.value, nullptr);
  EXPECT_GT(text.length, 0u);
  EXPECT_EQ(gss_release_buffer(&minor, &text), kComplete);
}

}  // namespace

#endif  // VANTREL_STATIC_LIBGIT2
