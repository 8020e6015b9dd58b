#include "platform/inspect/helper/Sandbox.h"
#include "platform/inspect/helper/LibrarySearch.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace
{
    // Debian 12's kernel headers know Landlock up to ABI 2; the numbers of the later rights are
    // the kernel's ABI and never change.
    constexpr unsigned long long fsTruncate = 1ULL << 14, fsIoctlDev = 1ULL << 15;
    constexpr unsigned long long netBindTcp = 1ULL << 0, netConnectTcp = 1ULL << 1;
    constexpr unsigned long long scopeAbstractUnix = 1ULL << 0, scopeSignal = 1ULL << 1;

    struct RulesetAttributes   // struct landlock_ruleset_attr as of ABI 6
    {
        unsigned long long handledFs = 0, handledNet = 0, scoped = 0;
    };

    constexpr unsigned long long readRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    constexpr unsigned long long writeRights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR
        | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG
        | LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER | fsTruncate;

    unsigned long long fsRightsOf (int abi)
    {
        unsigned long long rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;   // ABI 1
        if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
        if (abi >= 3) rights |= fsTruncate;
        if (abi >= 5) rights |= fsIoctlDev;
        return rights;
    }

    bool setLimit (int resource, rlim_t value)
    {
        const rlimit limit { value, value };
        return setrlimit (resource, &limit) == 0;
    }

    bool limitResources (Sandbox::Mode mode, const Sandbox::Walls& walls)
    {
        // A bundle's files are a few megabytes; reading them never needs more. The unpack holds
        // a few blocks at a time.
        constexpr rlim_t addressSpace = 768ULL * 1024 * 1024;
        constexpr rlim_t cpuSeconds = 60;
        constexpr rlim_t openFiles = 64;
        return setLimit (RLIMIT_AS, addressSpace) && setLimit (RLIMIT_CPU, cpuSeconds)
               && setLimit (RLIMIT_NOFILE, openFiles) && setLimit (RLIMIT_CORE, 0)
               // Scanning writes only its answer (which may be a file when run by hand).
               && setLimit (RLIMIT_FSIZE, mode == Sandbox::Mode::unpack ? (rlim_t) walls.maxFileBytes : 256ULL * 1024 * 1024);
    }

    // A rule for each path that exists; a file gets only the rights a file can have.
    bool allow (int ruleset, const std::string& path, unsigned long long rights)
    {
        const int fd = open (path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP;

        struct stat info {};
        if (fstat (fd, &info) != 0)
            return (close (fd)), false;
        if (! S_ISDIR (info.st_mode))
            rights &= LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | fsTruncate;

        landlock_path_beneath_attr beneath {};
        beneath.allowed_access = rights;
        beneath.parent_fd = fd;
        const bool added = syscall (SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
        close (fd);
        return added;
    }

    int landlock (const Sandbox::Walls& walls)
    {
        const int abi = (int) syscall (SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        if (abi <= 0)
            return 0;

        RulesetAttributes attributes;
        attributes.handledFs = fsRightsOf (abi);
        size_t size = sizeof attributes.handledFs;
        if (abi >= 4)
        {
            attributes.handledNet = netBindTcp | netConnectTcp;
            size = 2 * sizeof (unsigned long long);
        }
        if (abi >= 6)
        {
            attributes.scoped = scopeAbstractUnix | scopeSignal;
            size = sizeof attributes;
        }

        const int ruleset = (int) syscall (SYS_landlock_create_ruleset, &attributes, size, 0);
        if (ruleset < 0)
            return -1;

        bool ok = true;
        for (const auto& path : walls.readable)
            ok = ok && allow (ruleset, path, readRights & attributes.handledFs);
        for (const auto& path : walls.writable)
            ok = ok && allow (ruleset, path, (readRights | writeRights) & attributes.handledFs);

        ok = ok && syscall (SYS_landlock_restrict_self, ruleset, 0) == 0;
        close (ruleset);
        return ok ? abi : -1;
    }

    // The calls every mode needs: reading files and folders, memory that is never executable,
    // and ending.
    bool allowReading (scmp_filter_ctx filter)
    {
        for (const int call : { SCMP_SYS (read), SCMP_SYS (pread64), SCMP_SYS (readv), SCMP_SYS (close),
                                SCMP_SYS (fstat), SCMP_SYS (newfstatat), SCMP_SYS (statx), SCMP_SYS (stat), SCMP_SYS (lstat),
                                SCMP_SYS (lseek), SCMP_SYS (getdents64), SCMP_SYS (readlink), SCMP_SYS (readlinkat),
                                SCMP_SYS (access), SCMP_SYS (faccessat), SCMP_SYS (faccessat2), SCMP_SYS (getcwd),
                                SCMP_SYS (openat2), SCMP_SYS (fcntl), SCMP_SYS (fadvise64),
                                SCMP_SYS (brk), SCMP_SYS (munmap), SCMP_SYS (mremap), SCMP_SYS (madvise),
                                SCMP_SYS (futex), SCMP_SYS (sched_yield), SCMP_SYS (clock_gettime), SCMP_SYS (gettimeofday),
                                SCMP_SYS (getpid), SCMP_SYS (gettid), SCMP_SYS (uname), SCMP_SYS (sysinfo), SCMP_SYS (getrandom),
                                SCMP_SYS (rt_sigaction), SCMP_SYS (rt_sigprocmask), SCMP_SYS (rt_sigreturn),
                                SCMP_SYS (exit), SCMP_SYS (exit_group) })
            if (seccomp_rule_add (filter, SCMP_ACT_ALLOW, call, 0) != 0)
                return false;

        // abort() raises SIGABRT at itself; no other process may be signalled.
        const auto self = (scmp_datum_t) getpid();
        return seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (tgkill), 1, SCMP_A0 (SCMP_CMP_EQ, self)) == 0
               && seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (kill), 1, SCMP_A0 (SCMP_CMP_EQ, self)) == 0
               // Memory for data only: code the process did not start with can never run.
               && seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (mmap), 1, SCMP_A2 (SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0
               && seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (mprotect), 1, SCMP_A2 (SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0
               // stdio asks whether a stream is a terminal.
               && seccomp_rule_add (filter, SCMP_ACT_ERRNO (ENOTTY), SCMP_SYS (ioctl), 0) == 0;
    }

    bool allowScanning (scmp_filter_ctx filter, int output)
    {
        constexpr scmp_datum_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
        return seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (openat), 1, SCMP_A2 (SCMP_CMP_MASKED_EQ, writing, 0)) == 0
               && seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (write), 1, SCMP_A0 (SCMP_CMP_EQ, (scmp_datum_t) output)) == 0
               // lilv and serd report what they find wrong on standard error; it goes nowhere.
               && seccomp_rule_add (filter, SCMP_ACT_ERRNO (EBADF), SCMP_SYS (write), 1, SCMP_A0 (SCMP_CMP_EQ, 2)) == 0;
    }

    bool allowUnpacking (scmp_filter_ctx filter)
    {
        // Creating files and folders below the work folder (Landlock keeps it there), and the
        // short-lived thread that writes them. clone3 hides its flags from the filter: refused
        // as unknown, so glibc falls back to clone, which may only make threads.
        for (const int call : { SCMP_SYS (openat), SCMP_SYS (write), SCMP_SYS (pwrite64), SCMP_SYS (writev),
                                SCMP_SYS (mkdirat), SCMP_SYS (mkdir), SCMP_SYS (symlinkat), SCMP_SYS (symlink),
                                SCMP_SYS (linkat), SCMP_SYS (unlinkat), SCMP_SYS (unlink), SCMP_SYS (renameat), SCMP_SYS (renameat2),
                                SCMP_SYS (rename), SCMP_SYS (chmod), SCMP_SYS (fchmod), SCMP_SYS (fchmodat), SCMP_SYS (ftruncate), SCMP_SYS (fsync),
                                SCMP_SYS (fdatasync), SCMP_SYS (fchdir), SCMP_SYS (chdir), SCMP_SYS (dup), SCMP_SYS (umask),
                                SCMP_SYS (set_robust_list), SCMP_SYS (rseq), SCMP_SYS (sched_getaffinity),
                                SCMP_SYS (utimensat), SCMP_SYS (sync_file_range), SCMP_SYS (getuid), SCMP_SYS (geteuid),
                                SCMP_SYS (getgid), SCMP_SYS (getegid) })
            if (seccomp_rule_add (filter, SCMP_ACT_ALLOW, call, 0) != 0)
                return false;

        // The writing thread's own working folder (ThreadFolder).
        return seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (unshare), 1, SCMP_A0 (SCMP_CMP_EQ, CLONE_FS)) == 0
               && seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (clone), 1, SCMP_A0 (SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0
               && seccomp_rule_add (filter, SCMP_ACT_ERRNO (ENOSYS), SCMP_SYS (clone3), 0) == 0;
    }

    bool seccomp (Sandbox::Mode mode, const Sandbox::Walls& walls)
    {
        scmp_filter_ctx filter = seccomp_init (SCMP_ACT_KILL_PROCESS);
        if (filter == nullptr)
            return false;
        // A scan makes a hundred thousand calls: the filter finds each in a tree, not a list.
        seccomp_attr_set (filter, SCMP_FLTATR_CTL_OPTIMIZE, 2);

        const bool ok = allowReading (filter)
                        && (mode == Sandbox::Mode::scan ? allowScanning (filter, walls.output) : allowUnpacking (filter))
                        && seccomp_load (filter) == 0;
        seccomp_release (filter);
        return ok;
    }
}

namespace Sandbox
{
    int enter (Mode mode, const Walls& walls)
    {
        if (! limitResources (mode, walls) || prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            return -1;

        const int abi = landlock (walls);
        if (abi < 0 || ! seccomp (mode, walls))
            return -1;
        return abi;
    }

    std::vector<std::string> libraryFolders (const std::string& root)
    {
        const auto base = root == "/" ? std::string() : root;
        std::vector<std::string> folders;
        for (const char* folder : { LibrarySearch::loaderCache, "/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/local/lib" })
            folders.push_back (base + folder);
        if (! base.empty())
            return folders;

        // LD_LIBRARY_PATH is where the loader looks first: the same folders the search reads.
        for (auto& folder : LibrarySearch::environmentFolders())
            folders.push_back (std::move (folder));
        return folders;
    }
}
