#!/usr/bin/python3
# Every outside command the tests and scripts run comes from a package that scripts/setup installs: named in its
# list, pulled in by one of them (Depends or Pre-Depends), or part of every Debian root (priority required). A
# command this machine happens to have for another reason would be missing on a fresh root.
import os
import re
import shutil
import subprocess
import sys

# The commands (and Python modules of /usr/bin/python3) the tests and scripts call.
COMMANDS = [
    "openssl",  # test certificates of the TLS tests
    "setpriv", "unshare", "ip", "sh", "env", "timeout", "ps",
    "turnserver",  # coturn, STUN/TURN
    "gst-launch-1.0", "gst-inspect-1.0", "gst-discoverer-1.0",
    "chromium", "Xvfb", "xauth", "xrandr", "xdpyinfo", "xwininfo", "xsetroot", "openbox", "dbus-daemon", "pipewire", "pipewire-pulse", "wireplumber",
    "cmake", "ninja", "ccache", "git", "clang-16", "clang++-16", "clang-format",
    "dpkg-query", "apt-get",
    # scripts/package and its test on a fresh root
    "patchelf", "objcopy", "ldd", "mksquashfs", "unsquashfs", "debootstrap", "chroot", "tar", "sha256sum",
]
MODULES = ["gi", "dbusmock", "websockets"]
# What scripts/run calls to build the two programs and run the demo: `scripts/setup run` alone must bring these.
RUN_COMMANDS = ["cmake", "ninja", "ccache", "c++", "ld.lld", "pkg-config", "Xvfb", "xdpyinfo", "xwininfo",
                "gst-launch-1.0", "python3", "dpkg-query", "apt-get"]


def listed_packages(setup, array):
    text = open(setup).read()
    body = re.search(r"^%s=\((.*?)^\)" % array, text, re.S | re.M).group(1)
    names = []
    for line in body.splitlines():
        names += line.split("#", 1)[0].split()
    return set(names)


def installed():
    """Each installed package's priority and the package names its Depends and Pre-Depends allow."""
    out = subprocess.run(
        ["dpkg-query", "-W", "-f", "${db:Status-Status}\t${Package}\t${Priority}\t${Depends}, ${Pre-Depends}\t${Provides}\n"],
        check=True, capture_output=True, text=True).stdout
    packages, providers = {}, {}
    for line in out.splitlines():
        status, name, priority, depends, provides = line.split("\t")
        if status != "installed":
            continue
        needs = []
        for clause in depends.split(","):
            # Every alternative that is installed here may be the one apt chose.
            needs += [re.split(r"[\s(:]", alt.strip(), maxsplit=1)[0] for alt in clause.split("|") if alt.strip()]
        packages[name] = (priority, needs)
        for virtual in provides.split(","):
            if virtual.strip():
                providers.setdefault(re.split(r"[\s(]", virtual.strip(), maxsplit=1)[0], []).append(name)
    return packages, providers


def closure(roots, packages, providers):
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        for real in [name] + providers.get(name, []):
            if real in seen or real not in packages:
                continue
            seen.add(real)
            todo += packages[real][1]
    return seen


def candidates(path):
    real = os.path.realpath(path)
    # With the merged /usr, dpkg may know a file under /bin that PATH finds under /usr/bin.
    return list(dict.fromkeys([path, real, path.replace("/usr/bin/", "/bin/"), real.replace("/usr/bin/", "/bin/")]))


def owners(paths):
    """The package of each path dpkg knows, asked in one go (each query reads every file list)."""
    out = subprocess.run(["dpkg-query", "-S"] + paths, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        if line.startswith("diversion "):
            continue
        package, _, path = line.partition(": ")
        found.setdefault(path.strip(), package.split(",")[0].strip().split(":")[0])
    return found


def faults_of(commands, modules, roots, packages, providers, label):
    covered = closure(roots, packages, providers)
    covered |= {name for name, (priority, _) in packages.items() if priority == "required"}
    paths = {c: shutil.which(c, path="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin") for c in commands}
    for m in modules:
        found = subprocess.run(["/usr/bin/python3", "-c", f"import {m}; print({m}.__file__)"],
                               capture_output=True, text=True)
        paths[f"python3 module {m}"] = found.stdout.strip() if found.returncode == 0 else None
    known = owners([c for path in paths.values() if path for c in candidates(path)])
    faults = []
    for what, path in paths.items():
        if path is None:
            faults.append(f"{what}: not on this machine")
            continue
        package = next((known[c] for c in candidates(path) if c in known), None)
        if package is None:
            faults.append(f"{what}: {path} belongs to no package")
        elif package not in covered:
            faults.append(f"{what}: its package {package} is not installed by {label}")
    return faults


def main():
    setup = sys.argv[1]
    packages, providers = installed()
    run = listed_packages(setup, "run_packages")
    tests = listed_packages(setup, "test_packages")
    faults = faults_of(COMMANDS, MODULES, run | tests, packages, providers, "scripts/setup")
    faults += faults_of(RUN_COMMANDS, [], run, packages, providers, "scripts/setup run")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
