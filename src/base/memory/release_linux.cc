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

// Whether the object's code was patched at load time (text relocations): its
// read-only pages are then copies of the process's own.
bool HasTextRelocations(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    const auto* dyn =
        reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    for (; dyn->d_tag != DT_NULL; ++dyn) {
      if (dyn->d_tag == DT_TEXTREL) return true;
      if (dyn->d_tag == DT_FLAGS && (dyn->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

// Called for each loaded object: the program (no name), the libraries (a path),
// and the kernel's vDSO (a bare name), which is left alone.
int ReleaseReadOnlySegments(dl_phdr_info* info, size_t, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  const bool file = info->dlpi_name[0] == '\0' || info->dlpi_name[0] == '/';
  if (!file || HasTextRelocations(info)) return 0;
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
  return 0;
}

}  // namespace

Error ReleaseLoadedCode() {
  Walk walk;
  walk.page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  dl_iterate_phdr(ReleaseReadOnlySegments, &walk);
  if (walk.err != 0) return Error::New("madvise: " + file::ErrnoText(walk.err));
  return Error();
}

}  // namespace thrum::memory
