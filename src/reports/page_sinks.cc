// The text, PDF and job-file destinations (page_sinks.h).
#include "reports/page_sinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "reports/pdf_pages.h"
#include "reports/printed_page.h"

namespace talloway {
namespace {

// Hands bytes on to the inner sink, remembering what it has taken so that a later
// call goes on after it.
int hand_on(PrinterSink& inner, const std::string& bytes, std::size_t& sent) {
  while (sent < bytes.size()) {
    std::size_t written = 0;
    int err = inner.write(std::string_view(bytes).substr(sent), written);
    sent += written;
    if (err) return err;
  }
  return 0;
}

class TextPagesSink : public PrinterSink {
 public:
  explicit TextPagesSink(std::unique_ptr<PrinterSink> inner)
      : inner_(std::move(inner)), carriage_([this](const PrintedPage& p) { text_ += page_text(p); }) {}

  int write(std::string_view data, std::size_t& written) override {
    carriage_.feed(data);
    written = data.size();
    return flush();
  }
  int finish_job() override {
    carriage_.finish();
    if (int err = flush()) return err;
    return inner_->finish_job();
  }
  void end_job() override {
    carriage_.finish();
    text_.clear();
    sent_ = 0;
    inner_->end_job();
  }
  std::size_t block_size() const override { return inner_->block_size(); }

 private:
  // The pages done so far go on; what the inner sink did not take waits for the
  // next write or the end of the job.
  int flush() {
    int err = hand_on(*inner_, text_, sent_);
    text_.erase(0, sent_);
    sent_ = 0;
    return err;
  }
  std::unique_ptr<PrinterSink> inner_;
  PrintCarriage carriage_;
  std::string text_;
  std::size_t sent_ = 0;
};

class PdfPagesSink : public PrinterSink {
 public:
  PdfPagesSink(std::unique_ptr<PrinterSink> inner, std::string title)
      : inner_(std::move(inner)), title_(std::move(title)) {}

  int write(std::string_view data, std::size_t& written) override {
    stream_.append(data);
    written = data.size();
    return 0;
  }
  int finish_job() override {
    if (!made_) {
      if (stream_.empty()) return 0;  // nothing was printed
      std::string error;
      if (!stream_to_pdf(stream_, title_, pdf_, error)) return EIO;
      made_ = true;
      sent_ = 0;
    }
    if (int err = hand_on(*inner_, pdf_, sent_)) return err;
    int err = inner_->finish_job();
    if (err == 0) reset();
    return err;
  }
  void end_job() override {
    inner_->end_job();
    reset();
  }

 private:
  void reset() {
    stream_.clear();
    pdf_.clear();
    made_ = false;
    sent_ = 0;
  }
  std::unique_ptr<PrinterSink> inner_;
  std::string title_;
  std::string stream_;  // the job's bytes as the printer would get them
  std::string pdf_;
  bool made_ = false;
  std::size_t sent_ = 0;
};

class JobFilesSink : public PrinterSink {
 public:
  JobFilesSink(std::string directory, std::string extension)
      : dir_(std::move(directory)), ext_(std::move(extension)) {}

  int write(std::string_view data, std::size_t& written) override {
    job_.append(data);
    written = data.size();
    return 0;
  }
  int finish_job() override {
    if (job_.empty()) return 0;
    int err = store();
    if (err == 0) job_.clear();
    return err;
  }
  void end_job() override { job_.clear(); }

 private:
  int store() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string temp = dir_ + "/.talloway-job-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    for (std::size_t at = 0; err == 0 && at < job_.size();) {
      ssize_t n = ::write(fd, job_.data() + at, job_.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) err = n < 0 ? errno : EIO;
      else at += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fchmod(fd, 0644) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    // The first free name of the second: link() never replaces a file.
    for (int n = 1; err == 0; ++n) {
      std::string name = dir_ + "/talloway-" + stamp + "-" + std::to_string(n) + "." + ext_;
      if (::link(temp.c_str(), name.c_str()) == 0) break;
      if (errno != EEXIST || n >= 10000) err = errno == EEXIST ? EEXIST : errno;
    }
    ::unlink(temp.c_str());
    return err;
  }
  std::string dir_, ext_;
  std::string job_;
};

}  // namespace

std::unique_ptr<PrinterSink> make_text_pages_sink(std::unique_ptr<PrinterSink> inner) {
  return std::make_unique<TextPagesSink>(std::move(inner));
}

std::unique_ptr<PrinterSink> make_pdf_pages_sink(std::unique_ptr<PrinterSink> inner, std::string title) {
  return std::make_unique<PdfPagesSink>(std::move(inner), std::move(title));
}

std::unique_ptr<PrinterSink> make_job_files_sink(std::string directory, std::string extension) {
  return std::make_unique<JobFilesSink>(std::move(directory), std::move(extension));
}

std::unique_ptr<PrinterSink> make_pdf_destination(const std::string& setting) {
  const std::string kDir = "pdf:", kCommand = "|pdf:";
  if (setting.rfind(kDir, 0) == 0) {
    std::string dir = setting.substr(kDir.size());
    return make_pdf_pages_sink(make_job_files_sink(dir.empty() ? "." : dir, "pdf"), "TALLOWAY report");
  }
  if (setting.rfind(kCommand, 0) == 0)
    return make_pdf_pages_sink(make_printer_destination("|" + setting.substr(kCommand.size())),
                               "TALLOWAY report");
  return nullptr;
}

}  // namespace talloway
