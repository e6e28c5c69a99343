/* Preloaded into the arm64 tests under qemu-user, for what qemu-user 7.2
 * (Debian 12's) lacks; never part of a program that ships:
 *  - the termios2 ioctls (TCGETS2, TCSETS2, ...), with which the driver sets
 *    the line's 250000 baud: done with the classic ones, the speeds kept per
 *    descriptor, as a pseudo-terminal (the only line here) keeps them;
 *  - starting an arm64 program without a binfmt_misc handler for it: a
 *    posix_spawn of one starts qemu-user on it instead, with this library. */
#define _GNU_SOURCE
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Interposes ioctl, the posix_spawn calls and three exec calls, each passing on to the next
   definition found with dlsym. The ioctl side turns termios2 requests into classic ones and keeps
   the speeds in a table shared by all threads under a mutex, so a later TCGETS2 reports what a
   TCSETS2 set. The spawn and exec side looks at the program's ELF header: an arm64 one is started
   through the emulator with this library preloaded into it, another one directly, both without
   LD_PRELOAD in the environment they are given. */
int ioctl(int fd, unsigned long request, ...);

enum { kRemembered = 256 };
/* Keyed by the terminal's device number, so two descriptors open on the same terminal share one
   entry. Device 0 marks a free slot; entries are not released. */
static struct {
  dev_t device;
  speed_t in, out;
} speeds[kRemembered];
static pthread_mutex_t speedsLock = PTHREAD_MUTEX_INITIALIZER;

/* The remembered speeds of the terminal open on `fd`; null when none were set. */
static int Remembered(int fd, speed_t* in, speed_t* out) {
  struct stat status;
  /* st_rdev is set for device files and is 0 for a pipe or a regular file. Those are turned away
     here, as 0 would otherwise match a free slot. */
  if (fstat(fd, &status) != 0 || status.st_rdev == 0) return 0;
  int found = 0;
  pthread_mutex_lock(&speedsLock);
  for (int i = 0; i < kRemembered && !found; ++i) {
    if (speeds[i].device == status.st_rdev) {
      *in = speeds[i].in;
      *out = speeds[i].out;
      found = 1;
    }
  }
  pthread_mutex_unlock(&speedsLock);
  return found;
}

static void Remember(int fd, speed_t in, speed_t out) {
  struct stat status;
  if (fstat(fd, &status) != 0 || status.st_rdev == 0) return;
  pthread_mutex_lock(&speedsLock);
  int slot = -1;
  for (int i = 0; i < kRemembered; ++i) {
    /* The first free slot is only a candidate: the scan goes on, and an entry already held by this
       device replaces it, so a device has one entry. With the table full and the device new, slot
       stays -1 and nothing is stored. */
    if (speeds[i].device == status.st_rdev || (slot < 0 && speeds[i].device == 0)) slot = i;
    if (speeds[i].device == status.st_rdev) break;
  }
  if (slot >= 0) {
    speeds[slot].device = status.st_rdev;
    speeds[slot].in = in;
    speeds[slot].out = out;
  }
  pthread_mutex_unlock(&speedsLock);
}

static int (*RealIoctl(void))(int, unsigned long, ...) {
  static int (*real)(int, unsigned long, ...);
  /* RTLD_NEXT skips this library's own ioctl; a plain call by name would come back here and
     recurse. */
  if (real == NULL) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  return real;
}

static void FromTermios2(struct termios* to, const struct termios2* from) {
  /* The speeds are left out, since the classic request cannot carry an arbitrary rate; they go to
     Remember() instead. */
  memset(to, 0, sizeof(*to));
  to->c_iflag = from->c_iflag;
  to->c_oflag = from->c_oflag;
  to->c_cflag = from->c_cflag;
  to->c_lflag = from->c_lflag;
  to->c_line = from->c_line;
  memcpy(to->c_cc, from->c_cc, sizeof(to->c_cc));
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  /* Reads one pointer-sized argument whatever the request is, and hands it on unchanged for
     requests not handled below. */
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  int (*real)(int, unsigned long, ...) = RealIoctl();
  if (request == TCGETS2) {
    struct termios classic;
    if (real(fd, TCGETS, &classic) != 0) return -1;
    struct termios2* out = argument;
    memset(out, 0, sizeof(*out));
    out->c_iflag = classic.c_iflag;
    out->c_oflag = classic.c_oflag;
    out->c_cflag = classic.c_cflag;
    out->c_lflag = classic.c_lflag;
    out->c_line = classic.c_line;
    memcpy(out->c_cc, classic.c_cc, sizeof(classic.c_cc));
    speed_t in = 0, outSpeed = 0;
    if (Remembered(fd, &in, &outSpeed)) {
      /* BOTHER in the CBAUD bits tells the caller that the rate is the number in c_ispeed and
         c_ospeed. Without a remembered entry the classic flags stay as they are and both speeds
         read 0. */
      out->c_cflag = (out->c_cflag & ~(tcflag_t)CBAUD) | BOTHER;
      out->c_ispeed = in;
      out->c_ospeed = outSpeed;
    }
    return 0;
  }
  if (request == TCSETS2 || request == TCSETSW2 || request == TCSETSF2) {
    const struct termios2* in = argument;
    struct termios classic;
    FromTermios2(&classic, in);
    /* BOTHER would mean nothing without the termios2 speed fields, so an ordinary rate stands in
       for it. After setting 250000 the terminal itself holds B38400, and only the table knows
       250000. */
    classic.c_cflag &= ~(tcflag_t)CBAUD;
    classic.c_cflag |= B38400;
    const unsigned long classicRequest = request == TCSETS2    ? TCSETS
                                         : request == TCSETSW2 ? TCSETSW
                                                               : TCSETSF;
    if (real(fd, classicRequest, &classic) != 0) return -1;
    /* Stored only once the real call has succeeded, so a refused change leaves the earlier speeds
       in place. */
    Remember(fd, in->c_ispeed, in->c_ospeed);
    return 0;
  }
  return real(fd, request, argument);
}

static int IsArm64Program(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  Elf64_Ehdr header;
  const ssize_t size = read(fd, &header, sizeof(header));
  close(fd);
  /* A file that cannot be opened, or is shorter than the header, such as a small script, counts as
     not arm64; the real call then deals with it and reports its own error. */
  return size == (ssize_t)sizeof(header) && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_machine == EM_AARCH64;
}

/* The environment without LD_PRELOAD: this library is arm64's, and a program
 * of this machine (qemu-user itself, sleep, sh) would complain of it. */
static char** WithoutPreload(char* const environment[]) {
  size_t count = 0;
  while (environment[count] != NULL) ++count;
  /* Only the array is new; its strings still belong to the caller. calloc's zeroes supply the
     closing null. */
  char** kept = calloc(count + 1, sizeof(char*));
  size_t taken = 0;
  for (size_t i = 0; i < count; ++i) {
    if (strncmp(environment[i], "LD_PRELOAD=", 11) != 0) kept[taken++] = environment[i];
  }
  return kept;
}

static char** UnderQemu(const char* path, char* const argv[]) {
  size_t count = 0;
  while (argv[count] != NULL) ++count;
  /* Four leading entries, the arguments after argv[0], and a null. For argv {"t", "x"} that gives
     emulator, -E, LD_PRELOAD=..., path, "x", null: six used of the seven allocated. */
  char** emulated = calloc(count + 5, sizeof(char*));
  emulated[0] = (char*)ROVIK_QEMU;
  emulated[1] = (char*)"-E";
  /* The emulator's -E option sets the variable for the emulated program alone, which is how the
     library reaches it although the emulator's own environment lacks it. */
  emulated[2] = (char*)"LD_PRELOAD=" ROVIK_QEMU_SHIM;
  emulated[3] = (char*)path;
  for (size_t i = 1; i < count; ++i) emulated[3 + i] = argv[i];
  return emulated;
}

typedef int (*Spawn)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                     const posix_spawnattr_t*, char* const[], char* const[]);

static int SpawnWith(Spawn real, pid_t* pid, const char* path,
                     const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                     char* const argv[], char* const environment[]) {
  char** kept = WithoutPreload(environment);
  int result;
  if (IsArm64Program(path)) {
    char** emulated = UnderQemu(path, argv);
    result = real(pid, ROVIK_QEMU, actions, attributes, emulated, kept);
    free(emulated);
  } else {
    result = real(pid, path, actions, attributes, argv, kept);
  }
  /* The spawn call is done with the arrays when it returns, so they can go. */
  free(kept);
  return result;
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[],
                char* const environment[]) {
  return SpawnWith((Spawn)dlsym(RTLD_NEXT, "posix_spawn"), pid, path, actions, attributes, argv,
                   environment);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[],
                 char* const environment[]) {
  /* The PATH search is done here because IsArm64Program() needs the actual file. Empty PATH
     entries and names too long for the buffer are passed over. */
  if (strchr(file, '/') == NULL) {
    const char* search = getenv("PATH");
    char candidate[4096];
    for (const char* at = search ? search : "/usr/bin:/bin"; *at != '\0';) {
      const char* end = strchrnul(at, ':');
      const int length = (int)(end - at);
      if (length > 0 &&
          snprintf(candidate, sizeof(candidate), "%.*s/%s", length, at, file) <
              (int)sizeof(candidate) &&
          access(candidate, X_OK) == 0) {
        return posix_spawn(pid, candidate, actions, attributes, argv, environment);
      }
      at = *end == ':' ? end + 1 : end;
    }
    /* posix_spawn functions return the error number itself rather than setting errno. */
    return ENOENT;
  }
  return posix_spawn(pid, file, actions, attributes, argv, environment);
}

/* The exec family the tests call directly: glibc's own calls among them do
 * not come through here, so each is taken. */
int execve(const char* path, char* const argv[], char* const environment[]) {
  typedef int (*Execve)(const char*, char* const[], char* const[]);
  const Execve real = (Execve)dlsym(RTLD_NEXT, "execve");
  char** kept = WithoutPreload(environment);
  /* On success the process image is replaced, so nothing after this call runs. */
  if (IsArm64Program(path)) return real(ROVIK_QEMU, UnderQemu(path, argv), kept);
  return real(path, argv, kept);
}

int execv(const char* path, char* const argv[]) { return execve(path, argv, environ); }

int execl(const char* path, const char* first, ...) {
  const char* argv[256];
  int count = 0;
  argv[count++] = first;
  va_list arguments;
  va_start(arguments, first);
  while (count < 255 && (argv[count] = va_arg(arguments, const char*)) != NULL) ++count;
  va_end(arguments);
  /* The loop stops at 255 entries at the latest, which leaves this last slot for the null. */
  argv[count] = NULL;
  return execve(path, (char* const*)argv, environ);
}
