#include "cli/renderer_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "platform/program_file.h"

extern char** environ;

namespace formdig {

namespace {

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
  std::cerr << "formdig-cli: cannot run " << words[0] << ": " << std::strerror(errno) << '\n';
  return 1;
}

bool RenderInto(const std::string& input, const std::string& folder, int code_page) {
  std::vector<std::string> words{RendererPath(), "--code-page", std::to_string(code_page), input, "-o", folder};
  auto argv = Argv(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int error = ::posix_spawn(&child, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace formdig
