// The windowed program links WebKit, whose HTTP library links the GSSAPI library: the program
// must not export the GSSAPI stand-ins it keeps for the libgit2 linked into it, or they would
// take the place of that library's own functions and variable for every library loaded with it.
// Likewise the libcrypto linked in: libcurl and libssh, opened later, bring the shared
// libcrypto, whose calls to itself would otherwise land in the program's copy.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace vantrel {
namespace {

// The names the ELF file at `path` defines in its dynamic symbol table.
std::set<std::string> exported_names(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.e_shoff == 0 || header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > bytes.size()) {
    return names;
  }
  auto section = [&](std::size_t i) {
    Elf64_Shdr out;
    std::memcpy(&out, bytes.data() + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof out);
    return out;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= header.e_shnum) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + symbols.sh_offset + at, sizeof symbol);
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
      names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(ExportedSymbols, TheWindowedProgramLeavesTheGssapiLibraryItsOwnNames) {
  const std::filesystem::path program = std::filesystem::path(VANTREL_BINARY_DIR) / "vantrel";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "no windowed program in this build";
  const auto names = exported_names(program);
  ASSERT_FALSE(names.empty()) << "no dynamic symbols read from " << program;
  for (const char* name : {"gss_init_sec_context", "gss_import_name", "gss_release_name",
                           "gss_delete_sec_context", "GSS_C_NT_HOSTBASED_SERVICE"}) {
    EXPECT_FALSE(names.contains(name)) << name;
  }
}

TEST(ExportedSymbols, NeitherProgramLendsItsLibcryptoToTheLibrariesOpenedLater) {
  for (const char* file : {"vantrel", "vantrel-cmd"}) {
    const std::filesystem::path program = std::filesystem::path(VANTREL_BINARY_DIR) / file;
    if (!std::filesystem::exists(program)) continue;
    const auto names = exported_names(program);
    for (const char* name : {"OPENSSL_init_crypto", "EVP_sha1", "EVP_DigestInit_ex",
                             "EVP_MD_CTX_new", "HMAC", "CRYPTO_malloc", "ERR_get_error"}) {
      EXPECT_FALSE(names.contains(name)) << file << " exports " << name;
    }
  }
}

}  // namespace
}  // namespace vantrel
