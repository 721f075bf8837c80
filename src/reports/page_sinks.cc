// The text, PDF and job-file destinations (page_sinks.h).
#include "reports/page_sinks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/env.h"
#include "reports/pdf_pages.h"
#include "reports/printed_page.h"

namespace talloway {
namespace {

// Hands bytes on to the inner sink, remembering what it has taken so that a later
// call goes on after it.
int hand_on(PrinterSink& inner, const std::string& bytes, std::size_t& sent) {
  // The inner sink may take less than it is offered without a fault, so the rest is offered again.
  // The loop relies on each call either taking something or returning an error.
  while (sent < bytes.size()) {
    std::size_t written = 0;
    int err = inner.write(std::string_view(bytes).substr(sent), written);
    // Counted before the error is looked at, since a failing write may have taken part. If 4 of 10
    // bytes go and the next call takes 3 and fails, sent is 7 and a retry starts with the eighth
    // byte.
    sent += written;
    if (err) return err;
  }
  return 0;
}

// The carriage's callback holds this object's address and appends to text_, so the object must
// stay where it was made. The callback runs only from feed and finish, when text_ already exists.
class TextPagesSink : public PrinterSink {
 public:
  explicit TextPagesSink(std::unique_ptr<PrinterSink> inner)
      : inner_(std::move(inner)), carriage_([this](const PrintedPage& p) { append_page_text(text_, p); }) {}

  int write(std::string_view data, std::size_t& written) override {
    carriage_.feed(data);
    // All the data counts as taken even when flush returns a fault: the carriage has it already,
    // and sending it again would print it twice. The undelivered text waits in text_.
    written = data.size();
    return flush();
  }
  int finish_job() override {
    carriage_.finish();
    // A fault here leaves the inner job open, so that it is not closed while text is still
    // waiting.
    if (int err = flush()) return err;
    return inner_->finish_job();
  }
  void end_job() override {
    // The carriage is finished before the text is cleared; a last page it hands over is dropped
    // with the rest and cannot turn up at the head of the next job.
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
    // What went is cut off even after a fault, so sent_ can go back to 0: with 60 of 100 bytes
    // taken, the 40 left are the whole of text_.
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

  // Only collects, so it cannot report a fault of the destination; that comes from finish_job.
  int write(std::string_view data, std::size_t& written) override {
    stream_.append(data);
    written = data.size();
    return 0;
  }
  int finish_job() override {
    // made_ marks a finished document in pdf_. A retry then skips the drawing and goes on with the
    // same bytes from sent_.
    if (!made_) {
      if (stream_.empty()) return 0;  // nothing was printed
      std::string error;
      // On failure the stream is kept and made_ stays false, so another call draws it afresh.
      if (!stream_to_pdf(stream_, title_, pdf_, error)) return EIO;
      made_ = true;
      sent_ = 0;
    }
    if (int err = hand_on(*inner_, pdf_, sent_)) return err;
    int err = inner_->finish_job();
    // If only the inner finish_job failed, sent_ already equals the document's size, and a retry
    // sends no more bytes but asks the inner sink to finish again.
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
    // The job is kept after a fault, so a retry writes the whole of it to a new temporary file.
    if (err == 0) job_.clear();
    return err;
  }
  void end_job() override { job_.clear(); }

 private:
  // Through the Env, as every file of the program: a temporary name, synced, then
  // renamed to the first name of the second that is not taken.
  int store() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Process number and counter together keep temporary names apart between processes and between
    // attempts; O_EXCL refuses a name that exists all the same.
    static int counter = 0;
    const std::string temp = dir_ + "/.talloway-job-" + std::to_string(::getpid()) + "-" +
                             std::to_string(++counter) + ".tmp";
    std::unique_ptr<EnvFile> file;
    if (int err = env().open(temp, O_WRONLY | O_CREAT | O_EXCL, 0644, file)) return err;
    std::size_t written = 0;
    int err = file->write_at(0, job_.data(), job_.size(), written);
    if (err == 0) err = file->sync();
    // The file is closed before it gets its final name. After a failed write or sync the loop
    // below does not run at all, and the temporary file is removed.
    file.reset();
    // The time stamp is fixed before the loop, so jobs of the same second differ by n: with -1 and
    // -2 present, the next is -3. After 10000 taken names it gives up with EEXIST.
    for (int n = 1; err == 0; ++n) {
      std::string name = dir_ + "/talloway-" + stamp + "-" + std::to_string(n) + "." + ext_;
      EnvFileInfo info;
      if (int e = env().stat(name, info); e != 0 && e != ENOENT) err = e;
      else if (!info.exists) {
        err = env().rename(temp, name);
        // Syncing the directory makes the new name itself last through a crash, not just the
        // file's contents.
        if (err == 0) err = env().sync_directory(dir_);
        if (err == 0) return 0;
      } else if (n >= 10000) {
        err = EEXIST;
      }
    }
    env().remove(temp);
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
  // rfind from position 0 is a test of the prefix only. "pdf:" with nothing after it means the
  // current directory, and "|pdf:lp" becomes the destination "|lp" behind the PDF sink.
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
