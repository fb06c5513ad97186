// The least work of a queue listing with one job file per entry: one listing of the
// directory's names and types, one statx per plot file (its size), one open, read and close
// per job file. Nothing is parsed or printed.
//
//   queue_floor DIR COUNT EXT [THREADS]   (plot files P0.PLT .. P<COUNT-1>.PLT, job files
//                                          P<i>.EXT; THREADS, default 1, share the entries in
//                                          contiguous slices after the listing)
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

struct Slice {
  int dir_fd;
  int begin;
  int end;
  const char* ext;
  long long bytes;
};

static void* read_slice(void* arg) {
  struct Slice* slice = arg;
  char block[65536];
  char name[64];
  for (int i = slice->begin; i < slice->end; ++i) {
    struct statx facts;
    snprintf(name, sizeof name, "P%d.PLT", i);
    if (statx(slice->dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_SIZE, &facts) == 0) {
      slice->bytes += facts.stx_size;
    }
    snprintf(name, sizeof name, "P%d.%s", i, slice->ext);
    const int fd = openat(slice->dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    const ssize_t got = read(fd, block, sizeof block);
    if (got > 0) slice->bytes += got;
    close(fd);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  const int count = atoi(argv[2]);
  int threads = argc == 5 ? atoi(argv[4]) : 1;
  if (threads < 1 || threads > 64) return 2;
  const int dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 1;
  DIR* listing = fdopendir(dup(dir_fd));
  if (!listing) return 1;
  long names = 0;
  for (struct dirent* entry; (entry = readdir(listing));) names += entry->d_type == DT_REG;
  closedir(listing);
  struct Slice slices[64];
  pthread_t ids[64];
  for (int k = 0; k < threads; ++k) {
    slices[k] = (struct Slice){dir_fd, (int)((long long)count * k / threads),
                               (int)((long long)count * (k + 1) / threads), argv[3], 0};
  }
  for (int k = 1; k < threads; ++k) pthread_create(&ids[k], NULL, read_slice, &slices[k]);
  read_slice(&slices[0]);
  long long bytes = slices[0].bytes;
  for (int k = 1; k < threads; ++k) {
    pthread_join(ids[k], NULL);
    bytes += slices[k].bytes;
  }
  printf("%ld names, %lld bytes\n", names, bytes);
  return 0;
}
