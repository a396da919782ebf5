#pragma once
// A regular file mapped read-only into memory, unmapped when the object goes.
#include <cstddef>
#include <filesystem>
#include <optional>

namespace vantrel::util {

class MappedFile {
 public:
  // The file at `path` mapped whole; none when it is not a regular file or cannot be mapped.
  static std::optional<MappedFile> open(const std::filesystem::path& path);
  // The first `size` bytes of the file open at `fd`, with every page mapped in the one call
  // (a fault per page costs more than the whole read); none when it cannot be mapped.
  static std::optional<MappedFile> map_populated(int fd, std::size_t size);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  void unmap();

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vantrel::util
