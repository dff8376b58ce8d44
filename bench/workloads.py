"""What bench/run and bench/companions share: the release build they
measure, and the seeded workloads packed as archives."""

import filecmp
import os
import subprocess

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build", "release")
NEEDED = ["kolvatra", "kolvatra-pack", "maketree", "floor"]
COMPANIONS = ["kolvatra-list", "kolvatra-tar"]


def run(command, **options):
    subprocess.run(command, check=True, **options)


def build():
    """Makes the release build, or brings it up to date: the commands, the
    benchmark's helpers, and the companion commands where the build has
    them."""
    # Configured afresh, so that the list of targets is today's; Ninja's
    # list shows each executable under its own name.
    run(["cmake", "--preset", "release"], cwd=TOP, stdout=subprocess.DEVNULL)
    listed = subprocess.run(["cmake", "--build", "--preset", "release", "--", "-t", "targets", "all"], cwd=TOP,
                            check=True, capture_output=True, text=True).stdout
    targets = {line.split(":")[0] for line in listed.splitlines()}
    run(["cmake", "--build", "--preset", "release", "--target"] + NEEDED + [t for t in COMPANIONS if t in targets],
        cwd=TOP, stdout=subprocess.DEVNULL)


def filesystem(path):
    found = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], check=True, capture_output=True, text=True)
    return found.stdout.split()[0]


def tmpfs():
    """/dev/shm where it is a tmpfs, else None."""
    return "/dev/shm" if os.path.isdir("/dev/shm") and filesystem("/dev/shm") == "tmpfs" else None


def maketree(workload, scale, root, kinds=("qvr", "tar", "cpio")):
    """The workload's tree under root, packed as each kind asked for;
    returns the tree, the archive of each kind and the number of files."""
    tree = os.path.join(root, workload)
    run([os.path.join(BUILD, "bench", "maketree"), workload, str(scale), "42", tree])
    archives = {kind: os.path.join(root, f"{workload}.{kind}") for kind in kinds}
    if "qvr" in archives:
        run([os.path.join(BUILD, "kolvatra-pack"), archives["qvr"], "."], cwd=tree)
    if "tar" in archives:
        run(["tar", "-cf", archives["tar"], "."], cwd=tree)
    if "cpio" in archives:
        names = subprocess.run(["find", ".", "-mindepth", "1"], cwd=tree, check=True, capture_output=True).stdout
        with open(archives["cpio"], "wb") as out:
            subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=tree, input=names, stdout=out, check=True)
    files = sum(len(f) for _, _, f in os.walk(tree))
    return tree, archives, files


def sametree(a, b):
    """Whether the trees hold the same names, kinds and file contents."""
    compare = filecmp.dircmp(a, b)
    if compare.left_only or compare.right_only or compare.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, compare.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(sametree(os.path.join(a, d), os.path.join(b, d)) for d in compare.common_dirs)
