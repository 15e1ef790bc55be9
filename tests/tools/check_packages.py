#!/usr/bin/env python3
"""Checks of the one list of Debian packages (packages.txt) and of the
script that installs what a target needs (.ci/install-packages).

    check_packages.py readme   --source DIR
    check_packages.py install  --source DIR

readme: the lists that README.md shows under "What it needs" are the lists
of packages.txt, package for package, and .ci/run and the Makefile ask the
script for the lists they need.
install: a table of machines, each made of stand-ins for dpkg-query, id,
sudo and apt-get on a PATH that holds nothing else: which packages are
installed, whether the user is root, whether sudo is there and may ask.
For each, the script's exit code, its line on standard error and the
commands it ran.

Exit 0 passed, 1 failed.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message)


def package_lists(source):
    """{list: [package, ...]} from packages.txt, in file order."""
    lists = {}
    with open(os.path.join(source, "packages.txt")) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, *on = line.split()
            check(on != [], f"packages.txt: {name} is on no list")
            for list_name in on:
                lists.setdefault(list_name, []).append(name)
    return lists


def readme(args):
    lists = package_lists(args.source)
    with open(os.path.join(args.source, "README.md")) as f:
        text = f.read()
    section = re.search(r"^## What it needs\n(.*?)^## ", text, re.MULTILINE | re.DOTALL)
    check(section is not None, "README.md has no section \"What it needs\"")
    if section is None:
        return
    shown = {}
    for m in re.finditer(r"^    ([a-z]+):\s+(.*)$", section.group(1), re.MULTILINE):
        shown[m.group(1)] = m.group(2).split()
    check(shown == lists, f"README.md shows the lists {shown}, packages.txt has {lists}")
    with open(os.path.join(args.source, ".ci", "run")) as f:
        check("bash .ci/install-packages build test fuzz" in f.read(),
              ".ci/run does not install the build, test and fuzz lists")
    with open(os.path.join(args.source, "Makefile")) as f:
        makefile = f.read()
    for target, wanted in [("test", "build test"), ("demo", "build"), ("bench", "build bench"),
                           ("install", "build"), ("package", "build package"), ("fuzz", "build fuzz")]:
        recipe = re.search(r"^" + target + r":\n\t(.*)$", makefile, re.MULTILINE)
        check(recipe is not None and recipe.group(1) == f"$(call packages,{wanted})",
              f"make {target} does not begin by installing the lists {wanted}")


STANDINS = {
    # Knows the packages of $INSTALLED; "-W -f=FORMAT NAME..." as dpkg-query.
    "dpkg-query": r'''
shift 2
known=1
for p in "$@"; do
  case " $INSTALLED " in *" $p "*) echo "$p installed"; known=0 ;; esac
done
exit $known
''',
    "id": r'''echo "$USER_ID"''',
    # sudo -n true answers $SUDO_WITHOUT_PASSWORD; anything else is run.
    "sudo": r'''
if [ "$1" = -n ]; then exit "$SUDO_WITHOUT_PASSWORD"; fi
echo "sudo $*" >> "$LOG"
exec "$@"
''',
    "apt-get": r'''
echo "apt-get $*" >> "$LOG"
exit "${APT_EXIT:-0}"
''',
}

BUILD = "g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev"


def install(args):
    lists = package_lists(args.source)
    test_list = " ".join(lists["test"])
    everything = " ".join(sorted({p for names in lists.values() for p in names}))
    missing_test = "faketime samba"
    script = os.path.join(args.source, ".ci", "install-packages")
    # (what, lists asked for, installed, uid, sudo: None absent / 0 without
    #  password / 1 asks, apt-get's exit, exit code, stderr part, commands run)
    cases = [
        ("all there", ["build", "test"], everything, 0, None, 0, 0, None, []),
        ("as root: apt-get", ["build", "test"],
         " ".join(p for p in everything.split() if p not in missing_test.split()), 0, None, 0, 0, "Installing the missing Debian packages: faketime samba",
         ["apt-get update -qq", "apt-get install -y -qq --no-install-recommends " + missing_test]),
        ("sudo without a password", ["test"], BUILD, 1000, 0, 0, 0, None,
         ["sudo apt-get update -qq", "apt-get update -qq",
          "sudo apt-get install -y -qq --no-install-recommends " + test_list,
          "apt-get install -y -qq --no-install-recommends " + test_list]),
        ("no sudo: the line to run as root", ["build", "test"], BUILD, 1000, None, 0, 1,
         "Missing Debian packages; install them as root with: apt-get install " + test_list + "\n", []),
        ("sudo that asks, and no terminal", ["test"], BUILD, 1000, 1, 0, 1,
         "install them with: sudo apt-get install " + test_list + "\n", []),
        ("apt-get fails as root", ["build"], "cmake", 0, None, 100, 1,
         "Missing Debian packages; install them with: apt-get install g++ make libgtest-dev", ["apt-get update -qq"]),
        ("build alone asks for no test package", ["build"], BUILD, 1000, None, 0, 0, None, []),
        ("a list unknown", ["tests"], everything, 0, None, 0, 2, "unknown list 'tests'", []),
    ]
    for what, wanted, installed, uid, sudo, apt_exit, code, err, commands in cases:
        with tempfile.TemporaryDirectory() as bin_dir:
            for name, body in STANDINS.items():
                if name == "sudo" and sudo is None:
                    continue
                path = os.path.join(bin_dir, name)
                with open(path, "w") as f:
                    f.write("#!/bin/bash\n" + body)
                os.chmod(path, 0o755)
            log = os.path.join(bin_dir, "log")
            env = {"PATH": bin_dir, "INSTALLED": installed, "USER_ID": str(uid), "LOG": log,
                   "SUDO_WITHOUT_PASSWORD": str(sudo if sudo is not None else 1), "APT_EXIT": str(apt_exit)}
            r = subprocess.run(["/bin/bash", script] + wanted, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True)
            ran = open(log).read().splitlines() if os.path.exists(log) else []
            check(r.returncode == code, f"{what}: exit {r.returncode}, not {code}; stderr {r.stderr!r}")
            check(r.stdout == "", f"{what}: standard output {r.stdout!r}")
            if err is None:
                check(r.stderr == "" or r.returncode == 0 and r.stderr.startswith("Installing "),
                      f"{what}: stderr {r.stderr!r}")
            else:
                check(err in r.stderr, f"{what}: stderr {r.stderr!r} lacks {err!r}")
            if code == 1:
                check(r.stderr.count("\n") == 1 or r.stderr.startswith("Installing "),
                      f"{what}: more than one line: {r.stderr!r}")
            check(ran == commands, f"{what}: ran {ran}, not {commands}")

    # No dpkg-query at all: one line, nothing installed, and the build goes on.
    with tempfile.TemporaryDirectory() as bin_dir:
        r = subprocess.run(["/bin/bash", script, "build"], env={"PATH": bin_dir}, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True)
        check(r.returncode == 0 and r.stderr.count("\n") == 1 and "no dpkg-query" in r.stderr
              and "g++" in r.stderr, f"without dpkg-query: exit {r.returncode}, stderr {r.stderr!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["readme", "install"])
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    {"readme": readme, "install": install}[args.check](args)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
