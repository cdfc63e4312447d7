// While alive, the process acts as the unprivileged user "nobody" when the
// tests run as root, so that a folder without write permission refuses it as
// it refuses a user (root writes everywhere). Run as another user, nothing
// changes. Files the process reads meanwhile must be readable by others.
#pragma once

#include <unistd.h>

namespace formdig::testing {

class Unprivileged {
 public:
  Unprivileged() {
    if (::geteuid() != 0) return;
    if (::setegid(kNobody) != 0) return;
    if (::seteuid(kNobody) != 0) {
      (void)::setegid(0);
      return;
    }
    active_ = true;
  }
  ~Unprivileged() {
    if (!active_) return;
    (void)::seteuid(0);
    (void)::setegid(0);
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

 private:
  static constexpr uid_t kNobody = 65534;
  bool active_ = false;
};

}  // namespace formdig::testing
