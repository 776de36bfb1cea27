#include "cmd/descriptors_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file/file.h"

namespace thrum::cmd {

Error EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so open() gives this one. Not
    // close-on-exec: child processes get it as theirs.
    int opened;
    do {
      opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
      return Error::New("cannot open /dev/null for descriptor " + std::to_string(fd) + ": " +
                        file::ErrnoText(errno));
    }
    if (opened != fd) {  // only if another thread closed a descriptor meanwhile
      dup2(opened, fd);
      close(opened);
    }
  }
  return Error();
}

}  // namespace thrum::cmd
