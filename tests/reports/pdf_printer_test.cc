// The PDF printer destinations: "pdf:DIR" keeps each report as a new PDF file in DIR
// (complete under its final name, never written over, nothing else left behind);
// "|pdf:command" gives the command the PDF on its standard input, and a command that
// fails is a printer fault whose Retry gives it the whole PDF again. The PDFs are
// read back by poppler: each 66-line page one sheet, overstruck lines showing both
// passes, a page the stream left unfinished still printed.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "report_fixture.h"
#include "reports/reports.h"
#include "support/pdf_reader.h"

namespace talloway::testing {
namespace {

namespace fs = std::filesystem;

class PdfPrinterTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    char tmpl[] = "/tmp/talloway-pdf-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    ReportTest::TearDown();
    fs::remove_all(root);
  }
  void job(const std::string& stream) {
    // In bands, as the engine writes them.
    for (std::size_t at = 0; at < stream.size(); at += 100) printer_write(stream.substr(at, 100));
    printer_end_job();
  }
  std::vector<pdf::Word> words_of(const fs::path& file, int* pages) {
    return pdf::words(file.string(), (612 - 80 * 7.2) / 2, 7.2, 12, pages);
  }
  fs::path root;
};

// Two full pages and a third the stream leaves after its fifth line; line 2 of page 1
// is struck in two passes, the second's blanks leaving the first's text.
std::string sample_stream() {
  std::string s = "\r\n\nTITLE \x82t\x82\r\n";                  // lines 0-2
  s += "LEFT" + std::string(20, ' ') + "\r" + std::string(10, ' ') + "RIGHT\r\n";  // line 3
  s += std::string(62, '\n');                                    // to the foot of page 1
  s += std::string(66, '\n');                                    // page 2, blank
  s += "\n\n\n\n   last";                                        // page 3, line 4
  return s;
}

TEST_F(PdfPrinterTest, ADirectoryGetsEachReportAsANewPdf) {
  fs::path spool_dir = root / "out";
  fs::create_directories(spool_dir);
  set_printer_destination("pdf:" + spool_dir.string());
  job(sample_stream());
  job("\r\n  second report\r\n");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(spool_dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u) << "one file a report, no temporary file left";
  for (const fs::path& f : files) {
    EXPECT_EQ(f.extension(), ".pdf");
    EXPECT_EQ(f.filename().string().rfind("talloway-", 0), 0u) << f;
  }
  int pages = 0;
  auto got = words_of(files[0], &pages);
  EXPECT_EQ(pages, 3);
  const std::vector<pdf::Word> want = {{1, 2, 0, "TITLE"}, {1, 2, 6, "\u00e9t\u00e9"}, {1, 3, 0, "LEFT"},
                                       {1, 3, 10, "RIGHT"}, {3, 4, 3, "last"}};
  EXPECT_EQ(got, want);
  got = words_of(files[1], &pages);
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(got, (std::vector<pdf::Word>{{1, 1, 2, "second"}, {1, 1, 9, "report"}}));
}

TEST_F(PdfPrinterTest, ACommandGetsThePdfAndAFailureIsAPrinterFault) {
  fs::path got = root / "got.pdf", tries = root / "tries";
  // The command fails the first time it runs, having read its input.
  set_printer_destination("|pdf:cat > " + got.string() + "; echo x >> " + tries.string() +
                          "; [ $(wc -l < " + tries.string() + ") -ge 2 ]");
  int asked = 0;
  set_device_error_prompt([&](int) {
    ++asked;
    return DeviceErrorAnswer::Retry;
  });
  job(sample_stream());
  EXPECT_EQ(asked, 1);
  int pages = 0;
  auto words = words_of(got, &pages);
  EXPECT_EQ(pages, 3);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back(), (pdf::Word{3, 4, 3, "last"}));
}

TEST_F(PdfPrinterTest, AReportFromTheEngineIsOneSheetAPage) {
  use_files();
  for (const char* loc : {"Annex", "Main"}) {
    LOCATES.clear();
    LOC.LOCATE = loc;
    ASSERT_EQ(LOCATES.add(), 0);
  }
  fs::path spool_dir = root / "out";
  fs::create_directories(spool_dir);
  set_printer_destination("pdf:" + spool_dir.string());
  PRLOCTN();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(spool_dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::string layout = pdf::run_output("pdftotext -layout '" + files[0].string() + "' -");
  EXPECT_EQ(std::count(layout.begin(), layout.end(), '\f'), 1) << layout;
  for (const char* text : {"LOCATION LISTING", "12/20/26", "Annex", "Main"})
    EXPECT_NE(layout.find(text), std::string::npos) << text << "\n" << layout;
}

}  // namespace
}  // namespace talloway::testing
