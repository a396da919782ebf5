#include "ssh/putty_key.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <vector>

#include "ssh/crypto.hpp"

namespace vantrel::ssh {
namespace {

// Reads SSH wire-format fields (uint32 length + bytes).
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::string> string() {
    if (bytes_.size() < 4) return std::nullopt;
    uint32_t n = (uint32_t(uint8_t(bytes_[0])) << 24) | (uint32_t(uint8_t(bytes_[1])) << 16) |
                 (uint32_t(uint8_t(bytes_[2])) << 8) | uint32_t(uint8_t(bytes_[3]));
    if (bytes_.size() - 4 < n) return std::nullopt;
    std::string out(bytes_.substr(4, n));
    bytes_.remove_prefix(4 + n);
    return out;
  }

 private:
  std::string_view bytes_;
};

void put_u32(std::string& out, uint32_t v) {
  out += char(v >> 24);
  out += char(v >> 16);
  out += char(v >> 8);
  out += char(v);
}

void put_string(std::string& out, std::string_view s) {
  put_u32(out, uint32_t(s.size()));
  out += s;
}

struct PuttyFile {
  int version = 0;
  std::string algorithm;
  std::map<std::string, std::string> headers;
  std::string public_blob;
  std::string private_blob;
};

Result<std::string> read_lines_block(std::istringstream& in, const std::string& count_text) {
  int count = 0;
  try {
    count = std::stoi(count_text);
  } catch (...) {
    return fail("the PuTTY key file is damaged (bad line count)");
  }
  std::string joined, line;
  for (int i = 0; i < count; ++i) {
    if (!std::getline(in, line)) return fail("the PuTTY key file is damaged (too few lines)");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    joined += line;
  }
  auto decoded = base64_decode(joined);
  if (!decoded) return fail("the PuTTY key file is damaged (bad base64)");
  return *decoded;
}

Result<PuttyFile> parse(std::string_view text) {
  PuttyFile file;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t colon = line.find(": ");
    if (colon == std::string::npos) return fail("the PuTTY key file is damaged");
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 2);
    if (name.starts_with("PuTTY-User-Key-File-")) {
      file.version = name.back() - '0';
      file.algorithm = value;
    } else if (name == "Public-Lines") {
      auto blob = read_lines_block(in, value);
      if (!blob) return fail(blob.error());
      file.public_blob = std::move(*blob);
    } else if (name == "Private-Lines") {
      auto blob = read_lines_block(in, value);
      if (!blob) return fail(blob.error());
      file.private_blob = std::move(*blob);
    } else {
      file.headers[name] = value;
    }
  }
  if (file.version != 2 && file.version != 3) {
    return fail(fmt::format("PuTTY key file version {} is not supported", file.version));
  }
  return file;
}

// The private fields of the OpenSSH form for one key, from PuTTY's public and private blobs.
Result<std::string> openssh_private_fields(const PuttyFile& file) {
  WireReader pub(file.public_blob);
  WireReader priv(file.private_blob);
  auto type = pub.string();
  if (!type || *type != file.algorithm) return fail("the PuTTY key file is damaged");
  std::string out;
  if (file.algorithm == "ssh-ed25519") {
    auto public_key = pub.string();
    auto seed = priv.string();
    if (!public_key || !seed || public_key->size() != 32 || seed->size() != 32) {
      return fail("the PuTTY key file is damaged");
    }
    put_string(out, *type);
    put_string(out, *public_key);
    put_string(out, *seed + *public_key);
    return out;
  }
  if (file.algorithm == "ssh-rsa") {
    auto e = pub.string();
    auto n = pub.string();
    auto d = priv.string();
    auto p = priv.string();
    auto q = priv.string();
    auto iqmp = priv.string();
    if (!e || !n || !d || !p || !q || !iqmp) return fail("the PuTTY key file is damaged");
    put_string(out, *type);
    for (const auto* field : {&*n, &*e, &*d, &*iqmp, &*p, &*q}) put_string(out, *field);
    return out;
  }
  if (file.algorithm.starts_with("ecdsa-sha2-")) {
    auto curve = pub.string();
    auto point = pub.string();
    auto scalar = priv.string();
    if (!curve || !point || !scalar) return fail("the PuTTY key file is damaged");
    put_string(out, *type);
    put_string(out, *curve);
    put_string(out, *point);
    put_string(out, *scalar);
    return out;
  }
  return fail(fmt::format("PuTTY keys of type {} are not supported", file.algorithm));
}

}  // namespace

Result<std::string> putty_key_to_openssh(std::string_view ppk) {
  auto file = parse(ppk);
  if (!file) return fail(file.error());
  auto encryption = file->headers.find("Encryption");
  if (encryption == file->headers.end()) return fail("the PuTTY key file is damaged");
  if (encryption->second != "none") {
    return fail("the key is protected by a passphrase, which is not supported");
  }
  auto fields = openssh_private_fields(*file);
  if (!fields) return fail(fields.error());

  std::string comment = file->headers.count("Comment") ? file->headers["Comment"] : "";
  std::string private_section;
  const uint32_t check = 0x5653484b;
  put_u32(private_section, check);
  put_u32(private_section, check);
  private_section += *fields;
  put_string(private_section, comment);
  for (uint8_t pad = 1; private_section.size() % 8 != 0; ++pad) private_section += char(pad);

  std::string blob = std::string("openssh-key-v1") + '\0';
  put_string(blob, "none");
  put_string(blob, "none");
  put_string(blob, "");
  put_u32(blob, 1);
  put_string(blob, file->public_blob);
  put_string(blob, private_section);

  std::string encoded = base64_encode(blob);
  std::string armored = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < encoded.size(); i += 70) armored += encoded.substr(i, 70) + "\n";
  armored += "-----END OPENSSH PRIVATE KEY-----\n";
  return armored;
}

}  // namespace vantrel::ssh
