/* Reports what a child inherited, one "key: value" line each, then exits.
 *   pty_probe state   descriptors, signal state, session, terminal and window size
 *   pty_probe env     the environment, in the order received
 *   pty_probe args .. argv[0] and every argument, one per line
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

/* Declared by hand and walked by the env mode up to its closing null pointer, so entries come out
   in the order the process received them, duplicates included. */
extern char **environ;

static void state(void) {
    DIR *dir = opendir("/proc/self/fd");
    /* Listing the directory opens a descriptor that shows up in the listing itself, so it is
       remembered and left out. It is -1 when opendir fails, and the fds line then stays empty. */
    int own = dir ? dirfd(dir) : -1;
    printf("fds:");
    struct dirent *entry;
    while (dir && (entry = readdir(dir))) {
        if (entry->d_name[0] == '.') continue;
        int fd = atoi(entry->d_name);
        if (fd != own) printf(" %d", fd);
    }
    printf("\n");
    if (dir) closedir(dir);

    sigset_t mask;
    /* With a null new set this only reads the mask, whatever the first argument says. */
    sigprocmask(SIG_SETMASK, NULL, &mask);
    int blocked = 0, ignored = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&mask, sig) == 1) ++blocked;
        struct sigaction action;
        /* An exec resets handled signals to their default but keeps ignored ones ignored, so
           SIG_IGN is what a child can inherit. Signal numbers the C library refuses fail the call
           and are not counted. */
        if (sigaction(sig, NULL, &action) == 0 && action.sa_handler == SIG_IGN) ++ignored;
    }
    printf("blocked: %d\nignored: %d\n", blocked, ignored);
    printf("leader: %d\n", getsid(0) == getpid());
    printf("foreground: %d\n", tcgetpgrp(0) == getpgrp());
    /* Opening /dev/tty works only for a process that has a controlling terminal, whatever its
       standard descriptors point to. */
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    printf("controlling: %d\n", tty >= 0);
    struct stat s0, s1, s2;
    /* The && order matters: the device numbers are compared only after all three fstat calls have
       filled their structs. isatty rules out three plain files, whose device numbers could also
       match. */
    int same = fstat(0, &s0) == 0 && fstat(1, &s1) == 0 && fstat(2, &s2) == 0 && isatty(0) &&
               s0.st_rdev == s1.st_rdev && s1.st_rdev == s2.st_rdev;
    printf("stdio: %d\n", same);
    struct winsize size;
    if (ioctl(0, TIOCGWINSZ, &size) == 0)
        printf("winsize: %u %u %u %u\n", size.ws_row, size.ws_col, size.ws_xpixel, size.ws_ypixel);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) printf("cwd: %s\n", cwd);
}

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "state") == 0) {
        state();
    } else if (argc >= 2 && strcmp(argv[1], "env") == 0) {
        for (char **e = environ; *e; ++e) printf("env: %s\n", *e);
    } else if (argc >= 2 && strcmp(argv[1], "args") == 0) {
        for (int i = 0; i < argc; ++i) printf("arg: %s\n", argv[i]);
    }
    printf("end\n");
    fflush(stdout);
    return 0;
}
