#include "shell/page_fonts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "shell/asset_store.hpp"
#include "shell/fontconfig_lookup.hpp"
#include "util/file_descriptor.hpp"

namespace vantrel::shell {
namespace {

constexpr const char* kFileName = "page-fonts.conf";

// `folder`, made private to the user when missing; false when it is anything but a folder of
// this user's.
bool private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces `file` with `text` through a temporary file beside it, so that a reader never sees
// half of it.
bool replace_file(const std::filesystem::path& file, std::string_view text) {
  std::string temporary = file.string() + ".XXXXXX";
  util::FileDescriptor fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) return false;
  const bool written = write_all(fd.get(), text) && fd.close() == 0;
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::vector<FontStack> page_font_stacks(std::span<const EmbeddedAsset> assets) {
  std::vector<FontStack> stacks;
  for (const EmbeddedAsset& asset : assets) {
    if (!asset.path.ends_with(".css")) continue;
    const Result<std::string> css = brotli_decompress(asset.brotli);
    if (!css) continue;
    for (FontStack& stack : font_stacks_in_css(*css)) stacks.push_back(std::move(stack));
  }
  return stacks;
}

std::optional<std::filesystem::path> write_page_font_configuration(FcConfig* config, const std::string& usual_file,
                                                                   const std::vector<FontStack>& stacks,
                                                                   const std::filesystem::path& folder) {
  const std::vector<FontAlias> aliases = aliases_for_passed_over_families(
      stacks, [config](const std::string& family) { return family_drawn_for(config, family); });
  if (aliases.empty() || !private_folder(folder)) return std::nullopt;
  const std::filesystem::path file = folder / kFileName;
  if (!replace_file(file, font_configuration_with_aliases(usual_file, aliases))) return std::nullopt;
  return file;
}

PageFontsWriter::PageFontsWriter(std::span<const EmbeddedAsset> assets, const std::filesystem::path& folder)
    : assets_(assets), folder_(folder) {
  if (std::getenv("FONTCONFIG_FILE") != nullptr) return;
  auto usual = default_font_configuration_file();
  if (!usual) return;
  usual_file_ = std::move(*usual);
  // The page's processes are told of the file before the work begins, and the environment
  // cannot change once threads run: until the work replaces it, the file only reads the
  // usual configuration, so it serves whether or not the work succeeds.
  const std::filesystem::path file = folder_ / kFileName;
  if (private_folder(folder_) && replace_file(file, font_configuration_with_aliases(usual_file_, {}))) file_ = file;
}

PageFontsWriter::~PageFontsWriter() {
  if (worker_.joinable()) worker_.join();
}

void PageFontsWriter::start() {
  if (!file_ || worker_.joinable()) return;
  worker_ = std::thread([this] {
    try {
      FontConfig config(FcConfigCreate());
      if (!config || !FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(usual_file_.c_str()), FcTrue) ||
          !FcConfigBuildFonts(config.get())) {
        return;
      }
      written_ = write_page_font_configuration(config.get(), usual_file_, page_font_stacks(assets_), folder_) == file_;
      loaded_ = std::move(config);
    } catch (...) {
      written_ = false;  // out of memory: the page's processes read the usual configuration
    }
  });
}

bool PageFontsWriter::finish() {
  if (worker_.joinable()) worker_.join();
  if (loaded_) {
    FcConfigSetCurrent(loaded_.get());  // holds a reference of its own
    loaded_.reset();
  }
  return written_;
}

}  // namespace vantrel::shell
