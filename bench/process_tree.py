"""The processes of a program: its process and every descendant, for the memory benchmarks."""
import subprocess


def tree(pid):
    found = [pid]
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    for child in out:
        found += tree(int(child))
    return found
