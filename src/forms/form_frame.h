// Frame rows of the form windows, built at compile time as UTF-8 texts of exactly
// one box character per window column. A side row holds its two border characters
// and transparent cells ('\0') between them, so the labels drawn inside stay as they
// are. Every box character used here is three bytes long in UTF-8.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "screen/screen_def.h"

namespace talloway::form_frame {

// left, one `middle` per inner column, right: a top, bottom or separator row.
template <std::size_t Cols>
constexpr std::array<char, 3 * Cols> line(const char (&left)[4], const char (&middle)[4],
                                          const char (&right)[4]) {
  std::array<char, 3 * Cols> out{};
  std::size_t k = 0;
  for (int b = 0; b < 3; ++b) out[k++] = left[b];
  for (std::size_t c = 0; c + 2 < Cols; ++c)
    for (int b = 0; b < 3; ++b) out[k++] = middle[b];
  for (int b = 0; b < 3; ++b) out[k++] = right[b];
  return out;
}

// "║", transparent inner cells, "║".
template <std::size_t Cols>
constexpr std::array<char, Cols + 4> side() {
  std::array<char, Cols + 4> out{};
  const char bar[4] = "║";
  std::size_t k = 0;
  for (int b = 0; b < 3; ++b) out[k++] = bar[b];
  for (std::size_t c = 0; c + 2 < Cols; ++c) out[k++] = '\0';
  for (int b = 0; b < 3; ++b) out[k++] = bar[b];
  return out;
}

template <std::size_t N>
constexpr std::string_view text_of(const std::array<char, N>& a) {
  return std::string_view(a.data(), N);
}

// The four kinds of frame row of a form window of Cols columns.
template <std::size_t Cols>
struct Rows {
  static constexpr auto top = line<Cols>("╔", "═", "╗");
  static constexpr auto bottom = line<Cols>("╚", "═", "╝");
  static constexpr auto double_separator = line<Cols>("╠", "═", "╣");
  static constexpr auto single_separator = line<Cols>("╟", "─", "╢");
  static constexpr auto inner = side<Cols>();
};

// A frame row item at window row `row` in the frame colour.
constexpr Item frame_item(int row, std::string_view text, int attr) {
  Item it{};
  it.kind = ItemKind::Text;
  it.row = static_cast<std::uint8_t>(row);
  it.col = 1;
  it.attr = static_cast<std::int16_t>(attr);
  it.text = text;
  return it;
}

// A label (or title) in the colour of the cell under it.
constexpr Item label(int row, int col, std::string_view text) {
  Item it{};
  it.kind = ItemKind::Text;
  it.row = static_cast<std::uint8_t>(row);
  it.col = static_cast<std::uint8_t>(col);
  it.text = text;
  return it;
}

constexpr Item colour_area(int row, int col, int rows, int cols, int attr) {
  Item it{};
  it.kind = ItemKind::ColourArea;
  it.row = static_cast<std::uint8_t>(row);
  it.col = static_cast<std::uint8_t>(col);
  it.rows = static_cast<std::uint8_t>(rows);
  it.cols = static_cast<std::uint8_t>(cols);
  it.attr = static_cast<std::int16_t>(attr);
  return it;
}

constexpr Item display_item(int row, int col, VarRef v, Picture p, int attr) {
  Item it{};
  it.kind = ItemKind::Display;
  it.row = static_cast<std::uint8_t>(row);
  it.col = static_cast<std::uint8_t>(col);
  it.attr = static_cast<std::int16_t>(attr);
  it.var = v;
  it.pic = p;
  return it;
}

// An entry field; black on light grey while the cursor is in it.
constexpr Item entry(int row, int col, VarRef v, Picture p, int attr, std::uint16_t flags,
                     int prev = 0) {
  Item it{};
  it.kind = ItemKind::Entry;
  it.row = static_cast<std::uint8_t>(row);
  it.col = static_cast<std::uint8_t>(col);
  it.attr = static_cast<std::int16_t>(attr);
  it.highlight = 0x70;
  it.var = v;
  it.pic = p;
  it.flags = flags;
  it.prev = static_cast<std::uint8_t>(prev);
  return it;
}

// An invisible control field: completes at once.
constexpr Item control(int row, int col) {
  Item it{};
  it.kind = ItemKind::NoPicture;
  it.row = static_cast<std::uint8_t>(row);
  it.col = static_cast<std::uint8_t>(col);
  return it;
}

// The delete confirmation: a pause field without text.
constexpr Item confirmation(int row, int col, int attr) {
  Item it{};
  it.kind = ItemKind::Pause;
  it.row = static_cast<std::uint8_t>(row);
  it.col = static_cast<std::uint8_t>(col);
  it.attr = static_cast<std::int16_t>(attr);
  it.highlight = static_cast<std::int16_t>(attr);
  return it;
}

}  // namespace talloway::form_frame
