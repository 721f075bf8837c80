// RFC 4180 CSV writing and reading for the batch export and import.
#include "shell/batch_csv.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace talloway {

namespace {
// The bytes that end a run of plain bytes: outside quotes a comma, quote, CR or LF;
// inside quotes a quote or LF.
constexpr std::uint8_t kStopsPlain = 1, kStopsQuoted = 2;
struct StopTable {
  std::uint8_t stops[256] = {};
  constexpr StopTable() {
    for (unsigned char c : {',', '"', '\r', '\n'}) stops[c] |= kStopsPlain;
    for (unsigned char c : {'"', '\n'}) stops[c] |= kStopsQuoted;
  }
};
constexpr StopTable kStopTable;
constexpr const std::uint8_t* kStops = kStopTable.stops;
}  // namespace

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

CsvReader::CsvReader(int fd) : fd_(fd) {
  if (more() && text_.size() - pos_ < 3) refill();
  if (text_.compare(pos_, 3, "\xEF\xBB\xBF") == 0) pos_ += 3;
}

bool CsvReader::refill() {
  constexpr std::size_t kBlock = 1 << 18;
  if (fd_ < 0 || read_errno_ != 0) return false;
  text_.erase(0, pos_);
  pos_ = 0;
  const std::size_t had = text_.size();
  text_.resize(had + kBlock);
  for (;;) {
    ssize_t n = ::read(fd_, text_.data() + had, kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_errno_ = errno;
    text_.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
    return n > 0;
  }
}

bool CsvReader::next(std::vector<std::string>& fields) {
  error_.clear();
  if (!more()) {
    fields.clear();
    return false;
  }
  record_line_ = current_line_;
  // Fields of this record so far; the one being read is fields[n]. The strings of
  // fields are reused from record to record, so that reading allocates nothing once
  // they have grown.
  std::size_t n = 0;
  auto field = [&]() -> std::string& {
    if (n >= fields.size()) fields.emplace_back();
    return fields[n];
  };
  field().clear();
  bool quoted = false;      // inside a quoted field
  bool was_quoted = false;  // the current field began with a quote
  for (;;) {
    if (!more()) {
      if (quoted && error_.empty()) error_ = "a quoted field is not closed";
      fields.resize(n + 1);
      return true;
    }
    if (quoted || !was_quoted) {
      // Plain bytes, taken in one piece: up to a quote or line end inside quotes, up
      // to a comma, quote or line end outside.
      std::size_t end = pos_;
      const std::size_t size = text_.size();
      const char* t = text_.data();
      const std::uint8_t stop = quoted ? kStopsQuoted : kStopsPlain;
      while (end < size && !(kStops[static_cast<unsigned char>(t[end])] & stop)) ++end;
      if (end > pos_) {
        field().append(t + pos_, end - pos_);
        pos_ = end;
        continue;
      }
    }
    char c = text_[pos_++];
    if (quoted) {
      if (c == '"') {
        if (more() && text_[pos_] == '"') {
          field() += '"';
          ++pos_;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++current_line_;
        field() += c;
      }
      continue;
    }
    if (c == ',') {
      ++n;
      field().clear();
      was_quoted = false;
    } else if (c == '\r' && more() && text_[pos_] == '\n') {
      // CRLF: the record ends at the LF below.
    } else if (c == '\n') {
      ++current_line_;
      fields.resize(n + 1);
      return true;
    } else if (c == '"') {
      if (field().empty() && !was_quoted) {
        quoted = was_quoted = true;
      } else if (error_.empty()) {
        error_ = "a quote in the middle of a field";
      }
    } else {
      if (was_quoted && error_.empty()) error_ = "text after the closing quote of a field";
      field() += c;
    }
  }
}

}  // namespace talloway
