/*
 * Gives a file's bytes as a read-only mapping held by a move-only owner. An empty file yields an
 * object with a null pointer and size 0, a failure yields nullopt. A null pointer stands for
 * "nothing to unmap" throughout, which is how a moved-from object is destroyed without effect.
 */
#include "util/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

#include "util/file_descriptor.hpp"

namespace vantrel::util {

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(info.st_size);
  // mmap refuses a length of 0, so an empty file gets no mapping and still counts as a success.
  if (size == 0) return MappedFile(nullptr, 0);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  // The mapping does not need the descriptor any more: it lasts until munmap.
  return MappedFile(static_cast<const unsigned char*>(mapped), size);
}

std::optional<MappedFile> MappedFile::map_populated(int fd, std::size_t size) {
  if (size == 0) return MappedFile(nullptr, 0);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  return MappedFile(static_cast<const unsigned char*>(mapped), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test a self-move would unmap the very bytes it is meant to keep.
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vantrel::util
