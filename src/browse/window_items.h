// Compile-time helpers for the browse windows' screen definitions: double-line frame
// rows of any width and a small list builder, so that each table's definition reads
// as its items in drawing order. Everything here is constexpr; the items it builds
// are constant tables.
// Invariant: a frame line of width W holds exactly W box characters (UTF-8 in the
// source, drawn as their code page 437 characters).
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "screen/screen_def.h"

namespace talloway::browse_items {

// A row of box characters: left, W-2 times middle, right (each one UTF-8 character).
template <std::size_t W>
struct FrameLine {
  std::array<char, 3 * W> bytes{};  // every box character used is 3 bytes in UTF-8
  constexpr FrameLine(std::string_view left, std::string_view middle, std::string_view right) {
    std::size_t at = 0;
    auto put = [&](std::string_view c) {
      for (char ch : c) bytes[at++] = ch;
    };
    put(left);
    for (std::size_t i = 0; i + 2 < W; ++i) put(middle);
    put(right);
  }
  constexpr std::string_view view() const { return std::string_view(bytes.data(), bytes.size()); }
};

template <std::size_t W>
constexpr FrameLine<W> top_line() { return FrameLine<W>("╔", "═", "╗"); }
template <std::size_t W>
constexpr FrameLine<W> separator_line() { return FrameLine<W>("╠", "═", "╣"); }
template <std::size_t W>
constexpr FrameLine<W> bottom_line() { return FrameLine<W>("╚", "═", "╝"); }
inline constexpr std::string_view kSide = "║";

// Builds a fixed-capacity list of items in drawing order.
template <std::size_t Capacity>
struct ItemList {
  std::array<Item, Capacity> items{};
  std::size_t count = 0;

  constexpr void add(const Item& it) { items[count++] = it; }
  constexpr void text(int row, int col, std::string_view t, int attr = -1) {
    Item it;
    it.kind = ItemKind::Text;
    it.row = static_cast<std::uint8_t>(row);
    it.col = static_cast<std::uint8_t>(col);
    it.attr = static_cast<std::int16_t>(attr);
    it.text = t;
    add(it);
  }
  constexpr void area(int row, int col, int rows, int cols, int attr) {
    Item it;
    it.kind = ItemKind::ColourArea;
    it.row = static_cast<std::uint8_t>(row);
    it.col = static_cast<std::uint8_t>(col);
    it.rows = static_cast<std::uint8_t>(rows);
    it.cols = static_cast<std::uint8_t>(cols);
    it.attr = static_cast<std::int16_t>(attr);
    add(it);
  }
  // The frame's two sides on rows first..last of a window `width` columns wide.
  constexpr void sides(int first, int last, int width, int attr) {
    for (int r = first; r <= last; ++r) {
      text(r, 1, kSide, attr);
      text(r, width, kSide, attr);
    }
  }
  constexpr void no_picture(int row, int col) {
    Item it;
    it.kind = ItemKind::NoPicture;
    it.row = static_cast<std::uint8_t>(row);
    it.col = static_cast<std::uint8_t>(col);
    add(it);
  }
  // The browse list: rows of the page, the bar's width, the current-row variable,
  // previous-field link field 2; row colour from the cell, bar colour swapped.
  constexpr void list(int row, int col, int rows, int bar_width, std::uint8_t& current_row) {
    Item it;
    it.kind = ItemKind::List;
    it.row = static_cast<std::uint8_t>(row);
    it.col = static_cast<std::uint8_t>(col);
    it.rows = static_cast<std::uint8_t>(rows);
    it.cols = static_cast<std::uint8_t>(bar_width);
    it.step_down = 1;
    it.step_across = 1;
    it.attr = -1;
    it.highlight = -1;
    it.var = var(current_row);
    it.prev = 2;
    add(it);
  }
  constexpr std::span<const Item> span() const { return std::span<const Item>(items.data(), count); }
};

}  // namespace talloway::browse_items
