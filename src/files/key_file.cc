// Key file: header page, then the sorted entries. The entries are held in memory while
// the file is open and written back by flush.
#include "files/key_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "files/bytes.h"
#include "files/error.h"
#include "files/os_file.h"

namespace talloway {
namespace {

constexpr char kMagic[16] = {'T', 'A', 'L', 'L', 'O', 'W', 'A', 'Y', '-', 'K', 'E', 'Y', '\r', '\n', 0x1a, 0};
constexpr std::uint32_t kPage = 4096;

std::string base_name(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

struct KeyFile::Impl {
  OsFile file;
  std::string path;
  KeyShape shape;
  std::set<std::string> entries;
  std::uint64_t changes = 0;
  bool dirty = false;

  void write_all(OsFile& f, std::uint64_t generation) {
    std::vector<std::uint8_t> body;
    body.reserve(entries.size() * shape.entry_width());
    for (const auto& e : entries) body.insert(body.end(), e.begin(), e.end());
    std::vector<std::uint8_t> h(kPage, 0);
    std::memcpy(h.data(), kMagic, 16);
    bytes::put_u32(&h[16], 1);
    bytes::put_u32(&h[20], shape.entry_width());
    bytes::put_u32(&h[24], shape.key_length);
    bytes::put_u32(&h[28], shape.key_number);
    h[32] = shape.unique ? 1 : 0;
    bytes::put_u64(&h[40], shape.fingerprint);
    bytes::put_u64(&h[48], generation);
    bytes::put_u64(&h[56], entries.size());
    bytes::put_u64(&h[64], bytes::checksum(body.data(), body.size()));
    bytes::put_u64(&h[120], bytes::checksum(h.data(), 120));
    f.write_at(0, h.data(), h.size());
    if (!body.empty()) f.write_at(kPage, body.data(), body.size());
    f.truncate(kPage + body.size());
  }
};

KeyFile::KeyFile() : impl_(std::make_unique<Impl>()) {}
KeyFile::~KeyFile() = default;

int KeyFile::open(const std::string& path, const KeyShape& shape, std::uint64_t generation, bool read_only) {
  close();
  Impl& m = *impl_;
  m.path = path;
  m.shape = shape;
  int err = m.file.open(path, read_only ? O_RDONLY : O_RDWR);
  if (err == ENOENT) return kKeyFileMustBeRebuilt;
  if (err != 0) return code_for_errno(err);
  m.file.set_name(base_name(path));
  std::uint64_t size = m.file.size();
  std::vector<std::uint8_t> h(kPage);
  auto invalid = [&] { m.file.close(); return int(kInvalidKeyFile); };
  if (size < kPage || m.file.read_at(0, h.data(), kPage) != kPage) return invalid();
  if (std::memcmp(h.data(), kMagic, 16) != 0 || bytes::get_u64(&h[120]) != bytes::checksum(h.data(), 120))
    return invalid();
  if (bytes::get_u32(&h[16]) != 1 || bytes::get_u32(&h[20]) != shape.entry_width() ||
      bytes::get_u32(&h[24]) != shape.key_length || bytes::get_u32(&h[28]) != shape.key_number ||
      h[32] != (shape.unique ? 1 : 0) || bytes::get_u64(&h[40]) != shape.fingerprint)
    return invalid();
  if (bytes::get_u64(&h[48]) != generation) {
    m.file.close();
    return kKeyFileMustBeRebuilt;
  }
  std::uint64_t count = bytes::get_u64(&h[56]);
  std::uint32_t w = shape.entry_width();
  if (count > (size - kPage) / w || size != kPage + count * w) return invalid();
  std::vector<std::uint8_t> body(count * w);
  if (!body.empty() && m.file.read_at(kPage, body.data(), body.size()) != body.size()) return invalid();
  if (bytes::get_u64(&h[64]) != bytes::checksum(body.data(), body.size())) return invalid();
  m.entries.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string e(reinterpret_cast<const char*>(&body[i * w]), w);
    if (!m.entries.empty() && !(*m.entries.rbegin() < e)) return invalid();
    m.entries.insert(m.entries.end(), std::move(e));
  }
  m.dirty = false;
  return 0;
}

void KeyFile::build(const std::string& path, const KeyShape& shape, std::uint64_t generation,
                    const std::vector<std::uint8_t>& sorted) {
  close();
  Impl& m = *impl_;
  m.path = path;
  m.shape = shape;
  std::uint32_t w = shape.entry_width();
  m.entries.clear();
  for (std::size_t i = 0; i + w <= sorted.size(); i += w)
    m.entries.insert(m.entries.end(), std::string(reinterpret_cast<const char*>(&sorted[i]), w));
  std::string tmp = path + ".new";
  OsFile f;
  int err = f.open(tmp, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (err != 0) fatal_error(base_name(path), code_for_errno(err), err);
  f.set_name(base_name(path));
  m.write_all(f, generation);
  f.sync();
  f.close();
  if (::rename(tmp.c_str(), path.c_str()) != 0) fatal_error(base_name(path), 29, errno);
  auto slash = path.find_last_of('/');
  sync_directory(slash == std::string::npos ? "." : path.substr(0, slash));
  err = m.file.open(path, O_RDWR);
  if (err != 0) fatal_error(base_name(path), code_for_errno(err), err);
  m.file.set_name(base_name(path));
  m.dirty = false;
  ++m.changes;
}

void KeyFile::close() {
  impl_->file.close();
  impl_->entries.clear();
}

bool KeyFile::is_open() const { return impl_->file.is_open(); }

void KeyFile::insert(const std::uint8_t* e) {
  impl_->entries.insert(std::string(reinterpret_cast<const char*>(e), impl_->shape.entry_width()));
  ++impl_->changes;
  impl_->dirty = true;
}

bool KeyFile::erase(const std::uint8_t* e) {
  bool found = impl_->entries.erase(std::string(reinterpret_cast<const char*>(e), impl_->shape.entry_width())) > 0;
  ++impl_->changes;
  impl_->dirty = true;
  return found;
}

bool KeyFile::seek_forward(const std::uint8_t* probe, bool inclusive, std::uint8_t* out) {
  std::string p(reinterpret_cast<const char*>(probe), impl_->shape.entry_width());
  auto it = inclusive ? impl_->entries.lower_bound(p) : impl_->entries.upper_bound(p);
  if (it == impl_->entries.end()) return false;
  std::memcpy(out, it->data(), it->size());
  return true;
}

bool KeyFile::seek_backward(const std::uint8_t* probe, bool inclusive, std::uint8_t* out) {
  std::string p(reinterpret_cast<const char*>(probe), impl_->shape.entry_width());
  auto it = inclusive ? impl_->entries.upper_bound(p) : impl_->entries.lower_bound(p);
  if (it == impl_->entries.begin()) return false;
  --it;
  std::memcpy(out, it->data(), it->size());
  return true;
}

bool KeyFile::first(std::uint8_t* out) {
  if (impl_->entries.empty()) return false;
  std::memcpy(out, impl_->entries.begin()->data(), impl_->shape.entry_width());
  return true;
}

bool KeyFile::last(std::uint8_t* out) {
  if (impl_->entries.empty()) return false;
  std::memcpy(out, impl_->entries.rbegin()->data(), impl_->shape.entry_width());
  return true;
}

std::uint64_t KeyFile::entry_count() const { return impl_->entries.size(); }
std::uint64_t KeyFile::changes() const { return impl_->changes; }

void KeyFile::flush(std::uint64_t generation) {
  if (!impl_->file.is_open()) return;
  impl_->write_all(impl_->file, generation);
  impl_->file.sync();
  impl_->dirty = false;
}

void KeyFile::clear() {
  impl_->entries.clear();
  ++impl_->changes;
  impl_->dirty = true;
}

void KeyFile::set_cache_fraction(double) {}

}  // namespace talloway
