// RFC 4180 CSV writing and reading for the batch export and import.
#include "shell/batch_csv.h"

namespace talloway {

void CsvWriter::field(std::string_view value, bool quote) {
  std::string& record = out_;
  if (fields_++ > 0) record += ',';
  if (!quote) quote = value.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    record += value;
    return;
  }
  record += '"';
  for (char c : value) {
    if (c == '"') record += '"';
    record += c;
  }
  record += '"';
}

CsvReader::CsvReader(std::string text) : text_(std::move(text)) {
  if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
}

bool CsvReader::next(std::vector<std::string>& fields) {
  fields.clear();
  error_.clear();
  if (pos_ >= text_.size()) return false;
  record_line_ = current_line_;
  std::string field;
  bool quoted = false;      // inside a quoted field
  bool was_quoted = false;  // the current field began with a quote
  for (;;) {
    if (pos_ >= text_.size()) {
      if (quoted && error_.empty()) error_ = "a quoted field is not closed";
      fields.push_back(std::move(field));
      return true;
    }
    char c = text_[pos_++];
    if (quoted) {
      if (c == '"') {
        if (pos_ < text_.size() && text_[pos_] == '"') {
          field += '"';
          ++pos_;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++current_line_;
        field += c;
      }
      continue;
    }
    if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
      was_quoted = false;
    } else if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
      // CRLF: the record ends at the LF below.
    } else if (c == '\n') {
      ++current_line_;
      fields.push_back(std::move(field));
      return true;
    } else if (c == '"') {
      if (field.empty() && !was_quoted) {
        quoted = was_quoted = true;
      } else if (error_.empty()) {
        error_ = "a quote in the middle of a field";
      }
    } else {
      if (was_quoted && error_.empty()) error_ = "text after the closing quote of a field";
      field += c;
    }
  }
}

}  // namespace talloway
