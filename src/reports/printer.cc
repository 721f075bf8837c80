// The printer destinations and the engine's writing through them (see printer.h).
#include "reports/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "base/env.h"
#include "base/fatal.h"
#include "files/file_engine.h"
#include "reports/device_error.h"
#include "reports/page_sinks.h"

namespace talloway {
namespace {

constexpr std::size_t kFileBlock = 64 * 1024;

// A file or device, opened for appending at the first write (so that a printer
// switched on later, or a data directory chosen after start-up, is found), or
// standard output.
class FileSink : public PrinterSink {
 public:
  FileSink(std::string path, bool in_data_directory)
      : path_(std::move(path)), in_data_directory_(in_data_directory) {}
  explicit FileSink(int fd) : file_(env().adopt(fd)) { regular_ = file_->regular(); }
  int write(std::string_view data, std::size_t& written) override {
    written = 0;
    if (!file_) {
      std::string path = in_data_directory_ ? data_directory() + "/" + path_ : path_;
      if (int err = env().open(path, O_WRONLY | O_APPEND | O_CREAT, 0644, file_)) return err;
      regular_ = file_->regular();
    }
    return file_->append(data.data(), data.size(), written);
  }
  std::size_t block_size() const override { return regular_ ? kFileBlock : 0; }

 private:
  std::string path_;
  bool in_data_directory_ = false;
  std::unique_ptr<EnvFile> file_;
  bool regular_ = false;
};

// A command run through /bin/sh -c for each report, fed on its standard input as
// the report prints. Every byte the command takes is also kept in a spool file (in
// $TMPDIR, or the data directory without it), unlinked as soon as it is made so that
// nothing is left behind however the program ends. When the job ends the command's
// exit status is looked at: a command that failed, was killed or could not be run is
// a printer fault, and a retry runs the command again on the whole spool. A command
// that stops reading in the middle of a job is run again on what the spool holds
// before the rest is written to it.
class CommandSink : public PrinterSink {
 public:
  explicit CommandSink(std::string command) : command_(std::move(command)) {}
  ~CommandSink() override { end_job(); }

  int write(std::string_view data, std::size_t& written) override {
    written = 0;
    if (!spool_) {
      int err = open_spool();
      if (err) return err;
    }
    if (fd_ < 0) {
      // A new run of the command first gets what the job has printed so far.
      int err = start();
      if (err == 0) err = feed_spool();
      if (err) return stopped(err);
    }
    // Kept first, so that what the command takes is always in the spool; bytes
    // spooled past what it took are written over by the next write.
    std::size_t spooled = 0;
    if (int err = spool_->write_at(spooled_, data.data(), data.size(), spooled)) return err;
    int err = feed(data, written);
    spooled_ += written;
    return err ? stopped(err) : 0;
  }

  int finish_job() override {
    if (!spool_) return 0;  // nothing was printed
    int err = 0;
    if (fd_ < 0) {
      // A retry: the whole job again.
      err = start();
      if (err == 0) err = feed_spool();
    }
    if (int status_err = reap(); err == 0 || err == EPIPE) {
      if (status_err) err = status_err;
    }
    if (err == 0) drop_spool();
    return err;
  }

  void end_job() override {
    reap();
    drop_spool();
  }

 private:
  int open_spool() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : data_directory();
    return env().open_unnamed(dir, spool_);
  }

  void drop_spool() {
    spool_.reset();
    spooled_ = 0;
  }

  // Writes to the running command. A command that has gone away must not end the
  // program with SIGPIPE: the signal is held while writing and a pending one taken
  // back.
  int feed(std::string_view data, std::size_t& written) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    int err = pipe_->append(data.data(), data.size(), written);
    if (err == EPIPE) {
      timespec zero{};
      while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
  }

  // Gives a new run of the command what the spool holds, a block at a time.
  int feed_spool() {
    char block[kFileBlock];
    for (std::uint64_t at = 0; at < spooled_;) {
      std::size_t want = static_cast<std::size_t>(spooled_ - at < sizeof block ? spooled_ - at : sizeof block);
      std::size_t n = 0;
      if (int err = spool_->read_at(at, block, want, n)) return err;
      if (n == 0) return EIO;
      std::size_t written = 0;
      if (int err = feed(std::string_view(block, n), written)) return err;
      at += n;
    }
    return 0;
  }

  // The command stopped taking its input: its run is over, and the next write or a
  // retry starts it again.
  int stopped(int err) {
    reap();
    return err;
  }

  // Ends the command's input and waits for it; returns EIO when it ended with a
  // status other than 0 or by a signal (sh exits 127 when it cannot run it).
  int reap() {
    if (fd_ >= 0) {
      pipe_.reset();
      ::close(fd_);
      fd_ = -1;
    }
    if (pid_ <= 0) return 0;
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (got < 0) return errno;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : EIO;
  }

  int start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    pid_t pid = ::fork();
    if (pid < 0) {
      int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return err;
    }
    if (pid == 0) {
      ::dup2(fds[0], 0);
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::signal(SIGPIPE, SIG_DFL);
      ::execl("/bin/sh", "sh", "-c", command_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    fd_ = fds[1];
    pipe_ = env().adopt(fd_);
    pid_ = pid;
    return 0;
  }

  std::string command_;
  int fd_ = -1;  // the command's standard input
  std::unique_ptr<EnvFile> pipe_;  // written through the Env
  pid_t pid_ = -1;
  std::unique_ptr<EnvFile> spool_;
  std::uint64_t spooled_ = 0;  // bytes of this job the command has taken
};

struct PrinterState {
  std::unique_ptr<PrinterSink> sink;
  std::string pending;  // output gathered and not yet accepted by the sink
  // Where each band gathered in pending ends, in order, so that a fault answered
  // with Fail or Ignore loses only the band it struck and the later bands still go
  // out.
  std::deque<std::size_t> band_ends;
};

PrinterState& state() {
  static PrinterState s;
  return s;
}

// Takes n delivered (or dropped) bytes off the front of the pending output.
void consume(PrinterState& s, std::size_t n) {
  s.pending.erase(0, n);
  while (!s.band_ends.empty() && s.band_ends.front() <= n) s.band_ends.pop_front();
  for (auto& end : s.band_ends) end -= n;
}

// Hands the gathered output to the sink; on a fault asks the user what to do.
bool deliver() {
  PrinterState& s = state();
  PrinterSink& sink = printer();
  bool all_delivered = true;
  while (!s.pending.empty()) {
    std::size_t written = 0;
    int err = sink.write(s.pending, written);
    consume(s, written);
    if (err == 0) continue;
    switch (ask_device_error(err)) {
      case DeviceErrorAnswer::Retry:
        break;
      case DeviceErrorAnswer::Abort:
        s.pending.clear();
        s.band_ends.clear();
        sink.end_job();
        end_program(kPrinterAbortExitCode);
      case DeviceErrorAnswer::Fail:
      case DeviceErrorAnswer::Ignore:
        // The rest of the band that failed is lost; the following bands are tried.
        consume(s, s.band_ends.empty() ? s.pending.size() : s.band_ends.front());
        all_delivered = false;
        break;
    }
  }
  return all_delivered;
}

}  // namespace

int MemorySink::write(std::string_view data, std::size_t& written) {
  bytes.append(data);
  written = data.size();
  return 0;
}

std::unique_ptr<PrinterSink> make_printer_destination(const std::string& setting) {
  if (auto pdf = make_pdf_destination(setting)) return pdf;
  if (setting == "-") return std::make_unique<FileSink>(1);
  if (!setting.empty() && setting[0] == '|') return std::make_unique<CommandSink>(setting.substr(1));
  return std::make_unique<FileSink>(setting, false);
}

void load_printer_setting() {
  const char* v = std::getenv("TALLOWAY_PRINTER");
  if (v != nullptr && *v != '\0') set_printer(make_printer_destination(v));
  else set_printer(std::make_unique<FileSink>("PRINTER.PRN", true));
}

void set_printer(std::unique_ptr<PrinterSink> sink) {
  PrinterState& s = state();
  if (s.sink) s.sink->end_job();
  s.pending.clear();
  s.band_ends.clear();
  s.sink = std::move(sink);
}

void set_printer_destination(const std::string& setting) {
  set_printer(make_printer_destination(setting));
}

PrinterSink& printer() {
  if (!state().sink) load_printer_setting();
  return *state().sink;
}

void printer_open() { printer(); }

bool printer_write(std::string_view bytes) {
  PrinterState& s = state();
  s.pending.append(bytes);
  s.band_ends.push_back(s.pending.size());
  if (s.pending.size() >= printer().block_size()) return deliver();
  return true;
}

bool printer_flush() { return deliver(); }

void printer_close() { deliver(); }

void printer_end_job() {
  deliver();
  PrinterSink& sink = printer();
  for (;;) {
    int err = sink.finish_job();
    if (err == 0) return;
    switch (ask_device_error(err)) {
      case DeviceErrorAnswer::Retry:
        break;
      case DeviceErrorAnswer::Abort:
        sink.end_job();
        end_program(kPrinterAbortExitCode);
      case DeviceErrorAnswer::Fail:
      case DeviceErrorAnswer::Ignore:
        sink.end_job();  // the job is given up
        return;
    }
  }
}

void printer_abandon_job() {
  state().pending.clear();
  state().band_ends.clear();
  printer().end_job();
}

}  // namespace talloway
