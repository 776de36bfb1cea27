/* The least a process scan can do, as a yardstick for scan_bench: list the
 * process directory, probe each id with signal 0, and read each process's
 * status and cmdline to their end. No parsing, sorting or matching.
 *
 * Usage: min_scan [rounds=200]
 * Last line has the same form as scan_bench's. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static char buf[64 * 1024];

static int read_all(int dir_fd, const char* path) {
  int fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
  }
  close(fd);
  return n < 0 ? -1 : 0;
}

static double now(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, cmp);
  return v[n / 2];
}

static size_t scan(const char* root) {
  DIR* dir = opendir(root);
  if (!dir) return 0;
  size_t procs = 0;
  char path[64];
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    int pid = atoi(e->d_name);
    if (kill(pid, 0) != 0 && errno != EPERM) continue;
    snprintf(path, sizeof path, "%d/status", pid);
    if (read_all(dirfd(dir), path) != 0) continue;
    snprintf(path, sizeof path, "%d/cmdline", pid);
    if (read_all(dirfd(dir), path) != 0) continue;
    ++procs;
  }
  closedir(dir);
  return procs;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 200;
  if (rounds < 1) rounds = 1;
  const char* root = getenv("HOST_PROC");
  if (!root || !*root) root = "/proc";
  double* wall = calloc((size_t)rounds, sizeof *wall);
  double* cpu = calloc((size_t)rounds, sizeof *cpu);
  double* per = calloc((size_t)rounds, sizeof *per);
  if (!wall || !cpu || !per) return 1;
  size_t procs = 0;
  for (int r = -1; r < rounds; ++r) {
    double c0 = now(CLOCK_PROCESS_CPUTIME_ID), w0 = now(CLOCK_MONOTONIC);
    size_t n = scan(root);
    double c = now(CLOCK_PROCESS_CPUTIME_ID) - c0, w = now(CLOCK_MONOTONIC) - w0;
    if (r < 0) continue;
    procs = n;
    wall[r] = w * 1e3;
    cpu[r] = c * 1e3;
    per[r] = n ? c * 1e6 / (double)n : 0;
  }
  printf("procs=%zu us_per_proc_med=%.3f wall_ms_med=%.3f cpu_ms_med=%.3f\n", procs,
         median(per, rounds), median(wall, rounds), median(cpu, rounds));
  return 0;
}
