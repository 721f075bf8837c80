// Printed pages as a PDF document: each page of the stream one sheet of US letter
// paper (8.5 by 11 inches), its 66 lines at six lines to the inch filling the sheet
// from top to foot, ten characters to the inch in a fixed-pitch font, as the
// printer lays them out. Every pass of the head is drawn where it struck, so an
// overstruck line shows both passes on top of each other as on paper. The text
// stays text: a PDF reader (or pdftotext) can search and copy it.
#pragma once
#include <memory>
#include <string>

#include "reports/printed_page.h"

namespace talloway {

class PdfPages {
 public:
  // title goes into the document's information.
  explicit PdfPages(const std::string& title);
  ~PdfPages();
  PdfPages(const PdfPages&) = delete;
  PdfPages& operator=(const PdfPages&) = delete;

  void add_page(const PrintedPage& page);
  // Ends the document; its bytes are then in bytes(). Empty with a message in
  // error() when the PDF library failed. A document without pages gets one blank
  // sheet, so that it is still a valid PDF.
  bool finish();
  const std::string& bytes() const { return bytes_; }
  const std::string& error() const { return error_; }
  int pages() const { return pages_; }

 private:
  struct Cairo;
  std::unique_ptr<Cairo> cairo_;
  std::string bytes_;
  std::string error_;
  int pages_ = 0;
  bool finished_ = false;
};

// A whole stream as PDF (the batch command's --pdf).
bool stream_to_pdf(std::string_view stream, const std::string& title, std::string& pdf,
                   std::string& error);

}  // namespace talloway
