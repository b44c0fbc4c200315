/*
 * Runs the program in a child process with both output streams on pipes, gathers them until both
 * close, then reaps the child and returns its text and exit status. Both public ways to run it go
 * through spawn; they differ only in whether signals follow once a given text has appeared. The
 * other helpers turn what a run printed or saved into hits, lines, proof paths and digests that
 * tests can compare.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

namespace tvx::tool_test {

namespace {

// Splits at whitespace with no quoting, so an argument or value containing a blank cannot be
// passed. Empty text gives no words.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// Runs the program; once `ready` shows, sends the signals a quarter of a second apart.
Outcome spawn(const std::string& env, const std::string& args, const std::string& ready,
              const std::vector<int>& signals) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const std::vector<std::string> assignments = words(env);
  std::vector<std::string> argv_words = words(args);
  argv_words.insert(argv_words.begin(), TVX_PROGRAM);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // putenv keeps the pointer instead of copying, so the strings must stay alive until execv,
    // which they do here.
    for (const std::string& a : assignments) putenv(const_cast<char*>(a.c_str()));
    std::vector<char*> argv;
    for (std::string& w : argv_words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(TVX_PROGRAM, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report end of file and the loop below
  // would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome o;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  std::size_t sent = 0;
  auto next_signal = std::chrono::steady_clock::time_point::max();
  int open_pipes = 2;
  while (open_pipes > 0) {
    // The 50 ms limit lets a due signal go out even while the program prints nothing.
    poll(fds, 2, 50);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a closed stream is left out of later rounds.
        fds[i].fd = -1;
        --open_pipes;
      } else {
        sinks[i]->append(buffer, std::size_t(n));
      }
    }
    const auto now = std::chrono::steady_clock::now();
    // Arms the first signal once; the time_point maximum means not armed yet. With an empty ready
    // text no signal is ever sent.
    if (sent == 0 && !signals.empty() && !ready.empty() &&
        next_signal == std::chrono::steady_clock::time_point::max() &&
        o.all().find(ready) != std::string::npos) {
      next_signal = now;
    }
    if (sent < signals.size() && now >= next_signal) {
      kill(pid, signals[sent++]);
      next_signal = now + std::chrono::milliseconds(250);
    }
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  // A program ended by a signal has no exit status and reports -1.
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return o;
}

}  // namespace

Outcome tvx(const std::string& env, const std::string& args) { return spawn(env, args, "", {}); }

Outcome tvx_interrupted(const std::string& env, const std::string& args,
                        const std::string& ready, const std::vector<int>& signals) {
  return spawn(env, args, ready, signals);
}

std::vector<Hit> hits(const std::string& out) {
  static const std::regex line(
      R"(hit +device (\d+) header (\d+) work index (\d+) tile \((\d+), (\d+)\): \d+ bytes, (\w+))");
  std::vector<Hit> found;
  for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i) {
    found.push_back({unsigned(std::stoul((*i)[1])), std::stoull((*i)[2]),
                     unsigned(std::stoul((*i)[3])), unsigned(std::stoul((*i)[4])),
                     unsigned(std::stoul((*i)[5])), (*i)[6]});
  }
  return found;
}

// An empty prefix matches every line, which splits the whole text into lines.
std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  }
  return found;
}

TempDir::TempDir() {
  char path[] = "/tmp/tvx-tool-test-XXXXXX";
  if (mkdtemp(path) != nullptr) path_ = path;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> saved_proofs(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    // Only the last extension counts, so demo.proof.cert is not taken for a proof.
    if (entry.path().extension() == ".proof") found.push_back(entry.path().string());
  }
  return found;
}

std::vector<std::string> digests(const std::vector<std::string>& files) {
  std::vector<std::string> found;
  for (const std::string& f : files) {
    FILE* pipe = popen(("b3sum --no-names " + f).c_str(), "r");
    if (pipe == nullptr) continue;
    char line[128] = {};
    // The digest is the first 64 characters, 32 bytes in hex, without the newline. A file that
    // yields no line is left out, so the result can be shorter than the input.
    if (std::fgets(line, sizeof line, pipe) != nullptr) found.emplace_back(line, 64);
    pclose(pipe);
  }
  return found;
}

}  // namespace tvx::tool_test
