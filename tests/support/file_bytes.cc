// Whole-file reads and writes (file_bytes.h).
#include "support/file_bytes.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace talloway::testing {

std::vector<char> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A stream that failed to open gives an iterator equal to the end one, so a missing file yields
  // an empty vector, just as an empty file does.
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put_bytes(const std::filesystem::path& p, const std::vector<char>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  // Inserting an empty buffer sets failbit on ss, but str() still returns the empty text.
  ss << in.rdbuf();
  return ss.str();
}

void put_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace talloway::testing
