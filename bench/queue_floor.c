// The least work of a queue listing with one job file per entry: one listing of the
// directory's names and types, one statx per plot file (its size), one open, read and close
// per job file. Nothing is parsed or printed.
//
//   queue_floor DIR COUNT EXT     (plot files P0.PLT .. P<COUNT-1>.PLT, job files P<i>.EXT)
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int count = atoi(argv[2]);
  const int dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 1;
  DIR* listing = fdopendir(dup(dir_fd));
  if (!listing) return 1;
  long names = 0;
  for (struct dirent* entry; (entry = readdir(listing));) names += entry->d_type == DT_REG;
  closedir(listing);
  char block[65536];
  char name[64];
  long long bytes = 0;
  for (int i = 0; i < count; ++i) {
    struct statx facts;
    snprintf(name, sizeof name, "P%d.PLT", i);
    if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_SIZE, &facts) == 0) bytes += facts.stx_size;
    snprintf(name, sizeof name, "P%d.%s", i, argv[3]);
    const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    const ssize_t got = read(fd, block, sizeof block);
    if (got > 0) bytes += got;
    close(fd);
  }
  printf("%ld names, %lld bytes\n", names, bytes);
  return 0;
}
