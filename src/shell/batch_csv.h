// CSV as RFC 4180 writes it: records end with CRLF, fields are separated by commas,
// a field holding a comma, a quote, CR or LF is enclosed in quotes with its quotes
// doubled. The reader also takes LF alone as a record end, a UTF-8 byte order mark
// at the start, and a last record without its line end; it reports the physical
// line on which each record starts, so that errors can name it.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace talloway {

// Builds CSV text record by record into out.
class CsvWriter {
 public:
  explicit CsvWriter(std::string& out) : out_(out) {}
  // One field of the current record: quoted when asked or when it needs it.
  void field(std::string_view value, bool quote);
  // Ends the current record with CRLF.
  void end_record() { out_ += "\r\n"; fields_ = 0; }

 private:
  std::string& out_;
  int fields_ = 0;
};

class CsvReader {
 public:
  explicit CsvReader(std::string text);
  // Reads from an open file descriptor (not closed here) a block at a time, so that
  // a file of any size takes little memory. A read error ends the text; failed()
  // then says so.
  explicit CsvReader(int fd);
  // Reads the next record; false at the end of the text. On a malformed record
  // (a quote inside an unquoted field, text after a closing quote, a quoted field
  // that never ends) returns true with error() set; reading goes on after it.
  bool next(std::vector<std::string>& fields);
  long line() const { return record_line_; }  // line of the record last read, from 1
  const std::string& error() const { return error_; }
  bool failed() const { return read_errno_ != 0; }
  int read_errno() const { return read_errno_; }

 private:
  // True when a byte is at pos_, reading the next block when the text so far is used.
  bool more() { return pos_ < text_.size() || refill(); }
  bool refill();

  std::string text_;
  int fd_ = -1;
  int read_errno_ = 0;
  std::size_t pos_ = 0;
  long current_line_ = 1;
  long record_line_ = 0;
  std::string error_;
};

}  // namespace talloway
