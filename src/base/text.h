// Str<N>: a fixed-width text field as the files keep it: N bytes of code page 437,
// padded on the right with blanks, no terminator. A new value is all blanks.
// Invariant: every one of the N bytes is meaningful; assigning a shorter text pads
// with blanks, a longer one is cut.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace talloway {

template <std::size_t N>
struct Str {
  std::array<char, N> bytes;

  constexpr Str() { bytes.fill(' '); }
  Str(std::string_view s) { assign(s); }  // NOLINT: a text converts to a field value

  void assign(std::string_view s) {
    std::size_t n = s.size() < N ? s.size() : N;
    for (std::size_t i = 0; i < n; ++i) bytes[i] = s[i];
    for (std::size_t i = n; i < N; ++i) bytes[i] = ' ';
  }
  Str& operator=(std::string_view s) { assign(s); return *this; }
  void clear() { bytes.fill(' '); }

  static constexpr std::size_t size() { return N; }
  char* data() { return bytes.data(); }
  const char* data() const { return bytes.data(); }
  // The whole field, trailing blanks included.
  std::string_view view() const { return std::string_view(bytes.data(), N); }
  // The field without its trailing blanks.
  std::string trimmed() const {
    std::size_t n = N;
    while (n > 0 && bytes[n - 1] == ' ') --n;
    return std::string(bytes.data(), n);
  }
  bool blank() const {
    for (char c : bytes) if (c != ' ') return false;
    return true;
  }
  friend bool operator==(const Str& a, const Str& b) { return a.bytes == b.bytes; }
  friend auto operator<=>(const Str& a, const Str& b) { return a.bytes <=> b.bytes; }
};

}  // namespace talloway
