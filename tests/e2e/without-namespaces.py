#!/usr/bin/env python3
"""Runs a command where no further namespace can be made, as inside a container that forbids
them: bubblewrap then fails as it does there ("Creating new namespace failed"). The command runs
in a user namespace of its own, as the same user, whose limits on new user and mount namespaces
are 0; those limits belong to that namespace, so the machine's stay as they are.

Usage: without-namespaces.py COMMAND [ARG...]
"""
import ctypes
import os
import sys

CLONE_NEWUSER = 0x10000000


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def main():
    uid, gid = os.getuid(), os.getgid()
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWUSER) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, "unshare(CLONE_NEWUSER): " + os.strerror(errno))
    write("/proc/self/setgroups", "deny")
    write("/proc/self/uid_map", "%d %d 1" % (uid, uid))
    write("/proc/self/gid_map", "%d %d 1" % (gid, gid))
    # Written before the exec, while this process still holds its capabilities in the namespace.
    for kind in ("user", "mnt"):
        write("/proc/sys/user/max_%s_namespaces" % kind, "0")
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
