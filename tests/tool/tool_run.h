#pragma once
// tvx run as a user runs it: a program with arguments, environment assignments and, when asked,
// a signal sent while it runs; what it printed and how it ended.

#include <functional>
#include <string>
#include <vector>

namespace tvx::tool_test {

struct Outcome {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out;  // standard output
  std::string err;  // standard error
  std::string all() const { return out + err; }
};

// Runs tvx with `args` (split at blanks) and the assignments `env` ("NAME=VALUE ...").
Outcome tvx(const std::string& env, const std::string& args);

// The same, sending `signals` (each after the one before) once standard output or standard
// error has shown `ready`.
Outcome tvx_interrupted(const std::string& env, const std::string& args,
                        const std::string& ready, const std::vector<int>& signals);

struct Hit {
  unsigned device = 0;
  unsigned long long header = 0;
  unsigned work_index = 0;
  unsigned t_rows = 0, t_cols = 0;
  std::string verdict;
};

// The "hit" lines of a run.
std::vector<Hit> hits(const std::string& out);

// The lines that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix);

// A directory of its own, removed with it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The saved proofs (*.proof) below `dir`.
std::vector<std::string> saved_proofs(const std::string& dir);

// b3sum's digests of the files.
std::vector<std::string> digests(const std::vector<std::string>& files);

}  // namespace tvx::tool_test
