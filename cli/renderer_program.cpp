#include "cli/renderer_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <iostream>

#include "platform/file_output.h"
#include "platform/program_file.h"

extern char** environ;

namespace formdig {

namespace {

// The pointers lead into words, which must outlive the result and not change meanwhile. Exec and
// spawn need the closing null.
std::vector<char*> Argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string RendererPath() { return ExtractFilePath(ProgramFilePath()) + "formdig-render"; }

int RunRenderer(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{RendererPath()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  auto argv = Argv(words);
  ::execv(words[0].c_str(), argv.data());
  // A successful execv does not return, so this line means it failed.
  std::cerr << "formdig-cli: cannot run " << words[0] << ": " << std::strerror(errno) << '\n';
  return 1;
}

namespace {

// At most jobs renderers of this process at once.
class RendererSlots {
 public:
  void Acquire(unsigned jobs) {
    std::unique_lock lock(mutex_);
    // The count is shared by all callers, while the limit is the caller's own; a limit of 0 counts
    // as 1 so that the wait can end.
    free_.wait(lock, [&] { return running_ < std::max(jobs, 1u); });
    ++running_;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  unsigned running_ = 0;
};

RendererSlots& Slots() {
  static RendererSlots slots;
  return slots;
}

// Returns -1 when the child cannot be started.
pid_t SpawnRenderer(std::vector<std::string> words) {
  auto argv = Argv(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int error = ::posix_spawn(&child, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? child : -1;
}

bool Wait(pid_t child) {
  int status = 0;
  // A signal can interrupt the wait, which is then repeated. A child killed by a signal counts as
  // failed.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool RenderInto(const std::vector<FormEntry>& forms, const std::string& folder, int code_page, unsigned jobs,
                const std::vector<int>& ancestors) {
  const auto bundle = ScratchFile::Make("formdig-forms-");
  if (!bundle) return false;
  try {
    ReplaceFileContents(bundle->path(), FormFileBytes(forms));
  } catch (const std::exception&) {
    return false;
  }
  std::vector<std::string> base{RendererPath(), "--code-page", std::to_string(code_page), bundle->path(), "-o", folder};
  for (std::size_t i = 0; i < forms.size() && i < ancestors.size(); ++i)
    if (ancestors[i] >= 0 && static_cast<std::size_t>(ancestors[i]) < forms.size())
      base.insert(base.begin() + 1, {"--ancestor", forms[i].name + "=" + forms[static_cast<std::size_t>(ancestors[i])].name});
  // Every form is drawn on its own; a share of them per child, taken in
  // turn so that large and small forms spread evenly.
  const std::size_t children = std::clamp<std::size_t>(forms.size(), 1, std::max(jobs, 1u));
  std::vector<std::vector<std::string>> shares(children, base);
  for (std::size_t i = 0; i < forms.size() && children > 1; ++i) shares[i % children].push_back(forms[i].name);
  std::vector<std::thread> waiters;
  std::atomic<bool> all{true};
  for (auto& words : shares) {
    Slots().Acquire(jobs);
    const pid_t child = SpawnRenderer(std::move(words));
    if (child < 0) {
      Slots().Release();
      all = false;
      continue;
    }
    waiters.emplace_back([child, &all] {
      if (!Wait(child)) all = false;
      Slots().Release();
    });
  }
  for (std::thread& waiter : waiters) waiter.join();
  return all;
}

}  // namespace formdig
