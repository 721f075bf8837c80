// The batch test fixture (batch_fixture.h).
#include "batch_fixture.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/fatal.h"
#include "files/file_engine.h"
#include "shell/batch.h"

namespace talloway::testing {

// Runs talloway commands for the tests, either inside this process or as a forked child, and
// prepares and reads back data directories. The child's two outputs go through pipes that are
// drained until both close, after which its status and peak memory are collected. The file helpers
// work on the process-wide data directory and the global record buffers, so opening one directory
// first closes what was open.
int run_batch(const std::filesystem::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "talloway");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  set_data_directory(dir.string());
  return batch_main(static_cast<int>(args.size()), argv.data());
}

CommandResult run_talloway(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, bool keep_out) {
  CommandResult r;
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return r;
  // A child's peak memory counts the pages it shares with this process until it runs
  // the program: give the memory freed here back first.
  ::malloc_trim(0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]); ::close(out[1]); ::close(err[0]); ::close(err[1]);
    // With empty standard input, a child that reads it gets end of file and doesn't wait on the
    // test's terminal.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    // putenv keeps the pointer itself, so the strings must live until execv; env outlasts that.
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    std::string binary = TALLOWAY_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The write ends had to be closed here first, or the reads below would never see end of file.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    // Both pipes are watched at once: a child blocked on one full pipe would never close the
    // other.
    if (::poll(fds, 2, 60000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor, so the finished pipe drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open_fds;
      } else {
        if (i == 1 || keep_out) (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.peak_kib = usage.ru_maxrss;
  // Exit 2 gives 2; death by signal 9 gives -9.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return r;
}

void open_files_in(const std::filesystem::path& dir) {
  close_all_files();
  set_data_directory(dir.string());
  for (ManagedFile* f : ALL_FILES) {
    int code = f->open();
    // The steps chain through code: a failed create falls to the assertion, and a rebuild's result
    // replaces the code that asked for it.
    if (code == kFileNotFound) code = f->create();
    if (code == kKeyFileMustBeRebuilt) code = f->build();
    ASSERT_EQ(code, kNoError) << f->decl().name << " in " << dir;
  }
  clear_all_buffers();
}

std::vector<std::vector<std::string>> dump_files(const std::filesystem::path& dir) {
  // Matched to ALL_FILES by index, so both must keep the same order.
  static void* const buffers[6] = {&PLX, &MNT, &TRN, &DSC, &LOC, &HST};
  std::vector<std::vector<std::string>> all;
  open_files_in(dir);
  for (int i = 0; i < 6; ++i) {
    ManagedFile* f = ALL_FILES[i];
    f->clear();
    f->set(Key{f, 0});
    while (!f->eof() && f->next() == kNoError) {
      std::vector<std::string> rec{f->decl().name};
      for (const FieldDecl& fd : f->decl().fields) {
        std::size_t width = fd.type == FieldType::Short ? 2 : fd.type == FieldType::Long ? 4
                            : fd.type == FieldType::Real ? 8 : fd.width;
        // The explicit width keeps zero bytes inside numbers, which a C string copy would cut at.
        rec.emplace_back(static_cast<const char*>(buffers[i]) + fd.buffer_offset, width);
      }
      all.push_back(std::move(rec));
    }
  }
  close_all_files();
  return all;
}

std::filesystem::path BatchTest::dir(const std::string& name) {
  auto d = dir_ / name;
  // A second call with the same name empties the directory made by the first.
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace talloway::testing
