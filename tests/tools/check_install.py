#!/usr/bin/env python3
"""Checks of what `make install` and `make package` deliver, run on the
configured and built tree.

    check_install.py install  --build DIR --source DIR --cmake CMAKE
    check_install.py pages    --build DIR --source DIR
    check_install.py options  --build DIR --source DIR
    check_install.py package  --build DIR --source DIR --cpack CPACK
    check_install.py lintian  --build DIR --source DIR --cpack CPACK

install: `cmake --install --strip` (as `make install` runs it) into a
temporary DESTDIR with the prefix /usr/local installs exactly the four
programs, stripped, the five manual pages compressed with gzip -9n (no name,
no time stamp), and the README, the copyright file and the compressed
changelog, each as it is in the tree; and the programs run from there.
pages: every manual page in doc/ renders with `groff -man -ww -z` without a
warning, and its title line names its own file.
options: every option that a tool's usage text (--help) shows is in its
manual page.
package: CPack builds the Debian package from the build tree; it holds
exactly the same files under /usr, and its programs run.
lintian: Debian's lintian finds no error in the package; its warnings and
notes are shown.

Exit 0 passed, 1 failed (a program the check needs that is missing fails it
with one line naming its Debian package).
"""
import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = ["vellox", "isamtool", "msgtool", "vellox-sample"]
PAGES = ["man1/vellox.1", "man1/isamtool.1", "man1/msgtool.1", "man1/vellox-sample.1", "man5/vellox.cfg.5"]
# share/doc/vellox: the installed name and its file in the tree.
DOCS = [("README.md", "README.md"), ("copyright", "doc/copyright"), ("changelog.gz", "doc/changelog")]


def expected_files(prefix):
    files = ["bin/" + p for p in PROGRAMS]
    files += ["share/man/" + p + ".gz" for p in PAGES]
    files += ["share/doc/vellox/" + name for name, _ in DOCS]
    return sorted(prefix.strip("/") + "/" + f for f in files)


failures = []


def missing(program, package):
    """Fails the check with one line when program is not on PATH."""
    if shutil.which(program) is not None:
        return False
    check(False, f"{program} is missing: install the Debian package {package} "
                 "(make test installs the packages of packages.txt)")
    return True


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def files_under(root):
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def usage_text(program):
    r = run([program, "--help"], stdin=subprocess.DEVNULL)
    return r.stdout + r.stderr


def check_programs_run(bin_dir):
    """Each program is the program its name says: the three tools show their
    own usage for --help, vellox in an empty directory of its own drive C:
    reports the missing BBS and exits 2."""
    for tool in ["isamtool", "msgtool", "vellox-sample"]:
        shown = usage_text(os.path.join(bin_dir, tool))
        check(re.search("usage: " + re.escape(tool), shown, re.IGNORECASE) is not None,
              f"{tool} --help shows no usage of its own: {shown!r}")
    with tempfile.TemporaryDirectory() as drive:
        drive = os.path.realpath(drive)
        env = {k: v for k, v in os.environ.items() if k not in ("WCHOME", "WCNODEID")}
        env["VELLOX_DRIVES"] = "C=" + drive
        env["TERM"] = "dumb"
        r = run([os.path.join(bin_dir, "vellox")], cwd=drive, env=env, stdin=subprocess.DEVNULL)
        check(r.returncode == 2, f"vellox without a BBS exits {r.returncode}, not 2")
        check("MAKEWILD.DAT file not found" in r.stdout,
              f"vellox without a BBS does not report MAKEWILD.DAT: {r.stdout!r}")


def section_names(path):
    """The section names of an ELF file (64-bit, little-endian)."""
    data = read(path)
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        return None
    def number(at, size):
        return int.from_bytes(data[at:at + size], "little")
    table, entry_size, count, names_index = number(0x28, 8), number(0x3A, 2), number(0x3C, 2), number(0x3E, 2)
    def section(i):
        at = table + i * entry_size
        return number(at, 4), number(at + 0x18, 8), number(at + 0x20, 8)  # name, offset, size
    _, names_offset, _ = section(names_index)
    names = []
    for i in range(count):
        name = section(i)[0]
        end = data.index(b"\0", names_offset + name)
        names.append(data[names_offset + name:end].decode("ascii", "replace"))
    return names


def check_compressed(path, source, what):
    """A file compressed as gzip -9n does it: the tree's bytes, no file name
    and no time stamp in the header, maximum compression."""
    data = read(path)
    check(data[:3] == b"\x1f\x8b\x08", f"{what} is not gzip data")
    if data[:3] != b"\x1f\x8b\x08":
        return
    flags, mtime, extra = data[3], int.from_bytes(data[4:8], "little"), data[8]
    check(flags & 0x08 == 0, f"{what} carries a file name (not gzip -n)")
    check(mtime == 0, f"{what} carries a time stamp {mtime} (not gzip -n)")
    check(extra == 2, f"{what} is not compressed at the highest level (gzip -9)")
    check(gzip.decompress(data) == read(source), f"{what} does not hold {os.path.relpath(source)}")


def check_payload(root, prefix, source):
    """The installed tree under root: exactly the expected files, the pages
    and the documents as in the tree (compressed where they should be), the
    programs executable and stripped."""
    found = files_under(root)
    expected = expected_files(prefix)
    check(found == expected, "installed files differ:\n  missing: %s\n  unexpected: %s" % (
        sorted(set(expected) - set(found)), sorted(set(found) - set(expected))))
    top = os.path.join(root, prefix.strip("/"))
    for page in PAGES:
        installed = os.path.join(top, "share/man", page + ".gz")
        if os.path.exists(installed):
            check_compressed(installed, os.path.join(source, "doc", os.path.basename(page)), page + ".gz")
    for name, in_tree in DOCS:
        installed = os.path.join(top, "share/doc/vellox", name)
        if not os.path.exists(installed):
            continue
        if name.endswith(".gz"):
            check_compressed(installed, os.path.join(source, in_tree), name)
        else:
            check(read(installed) == read(os.path.join(source, in_tree)), f"the installed {name} is not {in_tree}")
    for program in PROGRAMS:
        path = os.path.join(top, "bin", program)
        check(os.path.isfile(path) and os.access(path, os.X_OK), f"bin/{program} is not an executable file")
        if os.path.isfile(path):
            names = section_names(path)
            check(names is not None, f"bin/{program} is not a 64-bit little-endian ELF file")
            kept = [n for n in names or [] if n == ".symtab" or n.startswith(".debug")]
            check(kept == [], f"bin/{program} is not stripped: it has {kept}")
    if all(os.access(os.path.join(top, "bin", p), os.X_OK) for p in PROGRAMS):
        check_programs_run(os.path.join(top, "bin"))


def install(args):
    with tempfile.TemporaryDirectory() as destdir:
        env = dict(os.environ, DESTDIR=destdir)
        r = run([args.cmake, "--install", args.build, "--prefix", "/usr/local", "--strip"], env=env)
        check(r.returncode == 0, f"cmake --install exits {r.returncode}: {r.stderr}")
        if r.returncode == 0:
            check_payload(destdir, "/usr/local", args.source)


def page_files(source):
    doc = os.path.join(source, "doc")
    return sorted(os.path.join(doc, name) for name in os.listdir(doc) if re.search(r"\.[1-8]$", name))


def pages(args):
    if missing("groff", "groff-base"):
        return
    found = page_files(args.source)
    check([os.path.basename(p) for p in found] == sorted(os.path.basename(p) for p in PAGES),
          f"doc/ holds the pages {found}")
    for page in found:
        r = run(["groff", "-man", "-ww", "-z", page])
        check(r.returncode == 0 and r.stderr == "",
              f"groff on {os.path.basename(page)} exits {r.returncode} with: {r.stderr!r}")
        title = re.search(r"^\.TH\s+(\S+)\s+(\S+)", read(page).decode("ascii", "replace"), re.MULTILINE)
        name, section = os.path.basename(page).rsplit(".", 1)
        check(title is not None and title.group(1).replace("\\-", "-").lower() == name
              and title.group(2) == section,
              f"the title line of {os.path.basename(page)} is {title.group(0) if title else None!r}")
    return 0


def options(args):
    """The options in each tool's usage text (--word) are all in its page,
    written as roff writes a hyphen (\\-\\-word)."""
    for tool in ["isamtool", "msgtool", "vellox-sample"]:
        shown = sorted(set(re.findall(r"--[a-z][a-z-]*[a-z]", usage_text(os.path.join(args.build, "tools", tool)))))
        check(shown != [], f"{tool} shows no options in its usage text")
        page = read(os.path.join(args.source, "doc", tool + ".1")).decode("ascii", "replace")
        for option in shown:
            check(option.replace("-", "\\-") in page, f"{tool}.1 does not describe {option}")
    return 0


def build_package(args, out):
    """The path of the package that CPack builds into out; None on failure."""
    r = run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-G", "DEB", "-B", out],
            cwd=args.build)
    check(r.returncode == 0, f"cpack exits {r.returncode}: {r.stdout} {r.stderr}")
    debs = [name for name in os.listdir(out) if name.endswith(".deb")]
    check(len(debs) == 1, f"cpack made the packages {debs}")
    if r.returncode != 0 or len(debs) != 1:
        return None
    return os.path.join(out, debs[0])


def package(args):
    if missing("dpkg-deb", "dpkg") or missing("dpkg-shlibdeps", "dpkg-dev"):
        return
    with tempfile.TemporaryDirectory() as out:
        deb = build_package(args, out)
        if deb is None:
            return

        listing = run(["dpkg-deb", "--contents", deb])
        check(listing.returncode == 0, f"dpkg-deb --contents exits {listing.returncode}: {listing.stderr}")
        entries = {}
        for line in listing.stdout.splitlines():
            fields = line.split()
            if fields and not fields[0].startswith("d"):
                entries[fields[-1].removeprefix("./")] = (fields[0], fields[1])
        expected = expected_files("/usr")
        check(sorted(entries) == expected, "package files differ:\n  missing: %s\n  unexpected: %s" % (
            sorted(set(expected) - set(entries)), sorted(set(entries) - set(expected))))
        for name, (mode, owner) in entries.items():
            check(owner == "root/root", f"{name} belongs to {owner}")
            wanted = "-rwxr-xr-x" if name.startswith("usr/bin/") else "-rw-r--r--"
            check(mode == wanted, f"{name} has the mode {mode}, not {wanted}")

        def field(name):
            return run(["dpkg-deb", "--field", deb, name]).stdout.strip()

        check(field("Package") == "vellox", f"the package is named {field('Package')!r}")
        check(re.search(r"\blibc6\b", field("Depends")) is not None,
              f"the package's dependencies {field('Depends')!r} lack libc6")
        check(field("Maintainer") != "" and field("Description") != "", "the package lacks a maintainer or description")
        changelog = read(os.path.join(args.source, "doc/changelog")).decode("utf-8", "replace")
        check(changelog.startswith(f"vellox ({field('Version')}) "),
              f"doc/changelog does not begin with the package's version {field('Version')!r}")

        root = os.path.join(out, "root")
        r = run(["dpkg-deb", "-x", deb, root])
        check(r.returncode == 0, f"dpkg-deb -x exits {r.returncode}: {r.stderr}")
        if r.returncode == 0:
            check_payload(root, "/usr", args.source)
    return 0


def lintian(args):
    """lintian finds no error; every tag it gives is shown."""
    if missing("lintian", "lintian") or missing("dpkg-deb", "dpkg") or missing("dpkg-shlibdeps", "dpkg-dev"):
        return
    with tempfile.TemporaryDirectory() as out:
        deb = build_package(args, out)
        if deb is None:
            return
        r = run(["lintian", "--display-info", "--pedantic", "--fail-on", "error", deb])
        tags = [line for line in r.stdout.splitlines() if re.match(r"^[EWIPXO]: ", line)]
        for line in tags:
            print(line)
        errors = [line for line in tags if line.startswith("E: ")]
        check(r.returncode == 0 and errors == [],
              f"lintian exits {r.returncode} with the errors {errors}; its other output: {r.stderr.strip()!r}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["install", "pages", "options", "package", "lintian"])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    args = parser.parse_args()
    {"install": install, "pages": pages, "options": options, "package": package, "lintian": lintian}[args.check](args)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
