// Preloaded into a program under test: notes every change to the environment made once main has
// started a thread. glibc's setenv may move the environment while another thread reads it
// (getenv takes no lock), so a program must finish its changes before its first thread starts.
// Threads that libraries start as they load, before main (WebKit's memory scavenger), are
// beyond the program's reach and are not counted. The notes go to the file named by
// PELKO_ENV_WATCH_LOG, one a line.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int threadCount (void)
{
    int count = 0;
    FILE* status = fopen ("/proc/self/status", "r");
    if (status == NULL)
        return 0;
    char line[256];
    while (fgets (line, sizeof line, status) != NULL)
        if (strncmp (line, "Threads:", 8) == 0)
            count = atoi (line + 8);
    fclose (status);
    return count;
}

// The threads running when main was entered; 0 before that.
static int threadsAtMain = 0;

static void note (const char* call, const char* name)
{
    const int threads = threadCount();
    const char* path = getenv ("PELKO_ENV_WATCH_LOG");
    if (threadsAtMain == 0 || threads <= threadsAtMain || path == NULL)
        return;
    char line[512];
    const int length = snprintf (line, sizeof line, "%s %s with %d threads\n", call, name, threads);
    const int fd = open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (write (fd, line, (size_t) length) < 0) {}
    close (fd);
}

typedef int (*MainFunction) (int, char**, char**);
static MainFunction realMain;

static int watchedMain (int argc, char** argv, char** envp)
{
    threadsAtMain = threadCount();
    return realMain (argc, argv, envp);
}

int __libc_start_main (MainFunction main, int argc, char** argv, void (*init) (void), void (*fini) (void),
                       void (*rtldFini) (void), void* stackEnd)
{
    typedef int (*StartMain) (MainFunction, int, char**, void (*) (void), void (*) (void), void (*) (void), void*);
    StartMain real = (StartMain) dlsym (RTLD_NEXT, "__libc_start_main");
    realMain = main;
    return real (watchedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

int setenv (const char* name, const char* value, int overwrite)
{
    note ("setenv", name);
    int (*real) (const char*, const char*, int) = (int (*) (const char*, const char*, int)) dlsym (RTLD_NEXT, "setenv");
    return real (name, value, overwrite);
}

int unsetenv (const char* name)
{
    note ("unsetenv", name);
    int (*real) (const char*) = (int (*) (const char*)) dlsym (RTLD_NEXT, "unsetenv");
    return real (name);
}

int putenv (char* entry)
{
    note ("putenv", entry);
    int (*real) (char*) = (int (*) (char*)) dlsym (RTLD_NEXT, "putenv");
    return real (entry);
}
