// The printer destinations and the engine's writing through them (see printer.h).
#include "reports/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>

#include "files/fatal.h"
#include "files/indexed_file.h"
#include "reports/device_error.h"

namespace talloway {
namespace {

constexpr std::size_t kFileBlock = 64 * 1024;

// Writes all of data to fd, going on after interrupted and partial writes.
int write_all(int fd, std::string_view data, std::size_t& written) {
  written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// A file or device, opened for appending at the first write (so that a printer
// switched on later, or a data directory chosen after start-up, is found), or
// standard output.
class FileSink : public PrinterSink {
 public:
  FileSink(std::string path, bool in_data_directory)
      : path_(std::move(path)), in_data_directory_(in_data_directory) {}
  explicit FileSink(int fd) : fd_(fd), own_(false) { check_regular(); }
  ~FileSink() override {
    if (own_ && fd_ >= 0) ::close(fd_);
  }
  int write(std::string_view data, std::size_t& written) override {
    written = 0;
    if (fd_ < 0) {
      std::string path = in_data_directory_ ? data_directory() + "/" + path_ : path_;
      fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd_ < 0) return errno;
      check_regular();
    }
    return write_all(fd_, data, written);
  }
  std::size_t block_size() const override { return regular_ ? kFileBlock : 0; }

 private:
  void check_regular() {
    struct stat st;
    regular_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  std::string path_;
  bool in_data_directory_ = false;
  int fd_ = -1;
  bool own_ = true;
  bool regular_ = false;
};

// A command run through /bin/sh -c for each report, fed on its standard input.
class CommandSink : public PrinterSink {
 public:
  explicit CommandSink(std::string command) : command_(std::move(command)) {}
  ~CommandSink() override { end_job(); }

  int write(std::string_view data, std::size_t& written) override {
    written = 0;
    if (fd_ < 0) {
      int err = start();
      if (err) return err;
    }
    // A command that has gone away must not end the program with SIGPIPE: the
    // signal is held while writing and a pending one taken back.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    int err = write_all(fd_, data, written);
    if (err == EPIPE) {
      timespec zero{};
      while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The command no longer reads: a retry starts it again.
    if (err == EPIPE) end_job();
    return err;
  }

  void end_job() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (pid_ > 0) {
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

 private:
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
    pid_ = pid;
    return 0;
  }

  std::string command_;
  int fd_ = -1;
  pid_t pid_ = -1;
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

int FailingSink::write(std::string_view data, std::size_t& written) {
  written = data.size() < budget ? data.size() : budget;
  if (written < data.size() && failures >= times) written = data.size();
  bytes.append(data.substr(0, written));
  budget -= written < budget ? written : budget;
  if (written < data.size()) {
    ++failures;
    return error;
  }
  return 0;
}

std::unique_ptr<PrinterSink> make_printer_destination(const std::string& setting) {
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
  printer().end_job();
}

void printer_abandon_job() {
  state().pending.clear();
  state().band_ends.clear();
  printer().end_job();
}

}  // namespace talloway
