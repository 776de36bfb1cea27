#include "base/memory/release_linux.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/file/file.h"

namespace thrum::memory {
namespace {

struct Walk {
  std::uintptr_t page = 0;
  int err = 0;
};

// Called for each loaded object, the program first; stops after it.
int ReleaseReadOnlySegments(dl_phdr_info* info, size_t, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    // A writable segment holds data and relocated tables: its pages are the
    // process's own copies and must never be dropped.
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    const std::uintptr_t begin = start & ~(walk->page - 1);
    const std::uintptr_t end = (start + ph.p_memsz + walk->page - 1) & ~(walk->page - 1);
    if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) != 0 &&
        walk->err == 0) {
      walk->err = errno;
    }
  }
  return 1;
}

}  // namespace

Error ReleaseProgramCode() {
  Walk walk;
  walk.page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  dl_iterate_phdr(ReleaseReadOnlySegments, &walk);
  if (walk.err != 0) return Error::New("madvise: " + file::ErrnoText(walk.err));
  return Error();
}

}  // namespace thrum::memory
