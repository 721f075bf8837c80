// Printed pages drawn into a PDF through cairo (pdf_pages.h).
#include "reports/pdf_pages.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include "screen/terminal_charset.h"

namespace talloway {
namespace {

constexpr double kSheetWidth = 8.5 * 72, kSheetHeight = 11 * 72;  // points
// At 6 lines to the inch a line is 12 points high, and 11 inches hold 66 lines.
constexpr double kLinePitch = kSheetHeight / kPageLines;          // 6 lines to the inch
constexpr double kColumnPitch = 72.0 / 10;                        // 10 characters to the inch
constexpr int kColumns = 80;
// 80 columns of 7.2 points take 576 of the sheet's 612, which leaves 18 points, a quarter inch, on
// either side.
constexpr double kLeftMargin = (kSheetWidth - kColumns * kColumnPitch) / 2;
constexpr double kFontSize = 11;
constexpr const char* kFontFamily = "DejaVu Sans Mono";

// Cairo calls this as it produces output, also while the surface is being finished, so the string
// behind closure must live as long as the surface.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Owns both handles. finish() releases them early and sets them to null, so the destructor does
// not release them twice.
struct PdfPages::Cairo {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~Cairo() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

PdfPages::PdfPages(const std::string& title) : cairo_(std::make_unique<Cairo>()) {
  cairo_->surface = cairo_pdf_surface_create_for_stream(append_bytes, &bytes_, kSheetWidth, kSheetHeight);
  cairo_pdf_surface_set_metadata(cairo_->surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(cairo_->surface, CAIRO_PDF_METADATA_CREATOR, "TALLOWAY");
  cairo_->cr = cairo_create(cairo_->surface);
  cairo_t* cr = cairo_->cr;
  cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  // The font is stretched or narrowed so that its advance is exactly the column
  // pitch, whatever fixed-pitch font the system gives for the family.
  cairo_set_font_size(cr, kFontSize);
  cairo_text_extents_t m;
  cairo_text_extents(cr, "M", &m);
  // If M advances 6.6 points at size 11, the scale is 7.2 / 6.6, about 1.09: glyphs get wider but
  // keep their height. A zero advance leaves the font unscaled instead of dividing by zero.
  double x_scale = m.x_advance > 0 ? kColumnPitch / m.x_advance : 1.0;
  cairo_matrix_t font;
  cairo_matrix_init_scale(&font, kFontSize * x_scale, kFontSize);
  cairo_set_font_matrix(cr, &font);
}

PdfPages::~PdfPages() = default;

void PdfPages::add_page(const PrintedPage& page) {
  // After finish() there is no drawing context any more, so a late page is ignored.
  if (finished_) return;
  cairo_t* cr = cairo_->cr;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_font_extents_t fe;
  // The baseline below centres the font in the 12-point line: with an ascent of 8 and a descent of
  // 2, 1 point is left above and below, and the baseline lies 12 - 1 - 2 = 9 points down.
  cairo_font_extents(cr, &fe);
  // Each line's glyphs sit in its band of the sheet, the descenders inside it.
  const double baseline_in_line = kLinePitch - (kLinePitch - (fe.ascent + fe.descent)) / 2 - fe.descent;
  for (int i = 0; i < kPageLines; ++i) {
    const double y = i * kLinePitch + baseline_in_line;
    // A line can hold several strikes, drawn over one another at the same height as overprinting
    // does on paper.
    for (const Strike& s : page.lines[static_cast<std::size_t>(i)]) {
      // Runs of characters between blanks: a blank strikes nothing.
      const std::size_t n = s.text.size();
      std::size_t k = 0;
      while (k < n) {
        while (k < n && strikes_nothing(s.text[k])) ++k;
        std::size_t end = k;
        while (end < n && !strikes_nothing(s.text[end])) ++end;
        if (end > k) {
          // Each run is placed from its own column, so no error adds up across blanks. In "AB  CD"
          // struck at column 5, the second run has k = 4 and starts at 18 + 9 * 7.2 = 82.8 points.
          cairo_move_to(cr, kLeftMargin + (s.column + static_cast<double>(k)) * kColumnPitch, y);
          cairo_show_text(cr, terminal_glyphs(std::string_view(s.text).substr(k, end - k)).c_str());
        }
        k = end;
      }
    }
  }
  cairo_show_page(cr);
  ++pages_;
}

bool PdfPages::finish() {
  // A second call changes nothing and repeats the first result.
  if (finished_) return error_.empty();
  finished_ = true;
  // A document with no pages gets one blank sheet.
  if (pages_ == 0) cairo_show_page(cairo_->cr);
  // The status is read before the context is destroyed, because drawing errors are kept there.
  // Finishing the surface then writes out the end of the document, so bytes_ is complete only
  // after that, and the surface is asked for errors of its own.
  cairo_status_t status = cairo_status(cairo_->cr);
  cairo_destroy(cairo_->cr);
  cairo_->cr = nullptr;
  cairo_surface_finish(cairo_->surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(cairo_->surface);
  cairo_surface_destroy(cairo_->surface);
  cairo_->surface = nullptr;
  if (status != CAIRO_STATUS_SUCCESS) {
    error_ = std::string("PDF: ") + cairo_status_to_string(status);
    // A partly written document is thrown away, so bytes_ never holds a broken PDF after a
    // failure.
    bytes_.clear();
    return false;
  }
  return true;
}

bool stream_to_pdf(std::string_view stream, const std::string& title, std::string& pdf,
                   std::string& error) {
  PdfPages doc(title);
  PrintCarriage carriage([&](const PrintedPage& p) { doc.add_page(p); });
  carriage.feed(stream);
  // The carriage must finish before the document does: its last page may come only now, and
  // add_page ignores pages after doc.finish(). On failure pdf is left as it was.
  carriage.finish();
  if (!doc.finish()) {
    error = doc.error();
    return false;
  }
  pdf = doc.bytes();
  return true;
}

}  // namespace talloway
