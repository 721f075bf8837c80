// Whole files read and written as they are: as bytes (a missing file reads empty) and
// as text.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace talloway::testing {

std::vector<char> file_bytes(const std::filesystem::path& p);
void put_bytes(const std::filesystem::path& p, const std::vector<char>& bytes);
std::string file_text(const std::filesystem::path& p);
void put_text(const std::filesystem::path& p, const std::string& text);

}  // namespace talloway::testing
