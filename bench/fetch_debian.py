#!/usr/bin/env python3
"""Builds the real-update pairs of the benchmark corpus from Debian's archive.

For each package below it takes the two newest versions that the configured
archive offers, downloads both with `apt-get download`, unpacks them with
`dpkg-deb -x` and keeps one file of each: the largest ELF file of the newer
version (executable or shared library) that the older one also has, or a named
file for the text pair. A release pair instead names two packages, each with
its own file (a library whose major version is part of the package's name, as
libllvm14 and libllvm15): the newest version of each is taken. A package that
has too few versions, or whose download fails, is skipped with a note; the
benchmark then runs on what it has.

    fetch_debian.py CORPUS_DIR [--full] [--only NAME...]
    fetch_debian.py --names [--full]     (prints the names of the mode's pairs)

Writes CORPUS_DIR/real/NAME.old, NAME.new and NAME.json, and keeps them while the
archive offers the same two versions.
"""
import argparse
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile


class Update:
    """Two versions of one package: the file is "elf" (the largest ELF file the
    two have in common) or a path inside the package."""

    def __init__(self, name, package, file, quick=False):
        self.name, self.package, self.file, self.quick = name, package, file, quick


class Release:
    """Two packages, each the newest version of its own release line, with the
    file of each."""

    def __init__(self, name, old, new, quick=False):
        self.name, self.quick = name, quick
        (self.old_package, self.old_file), (self.new_package, self.new_file) = old, new


PAIRS = [
    Update("tzdata-text", "tzdata", "usr/share/zoneinfo/tzdata.zi", quick=True),
    Update("curl", "curl", "elf", quick=True),
    Update("libc6", "libc6", "elf", quick=True),
    Update("libssl3", "libssl3", "elf"),
    Update("php8.2-cli", "php8.2-cli", "usr/bin/php8.2"),
    Update("libjvm", "openjdk-17-jre-headless", "usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so"),
    Update("python3.11", "python3.11-minimal", "elf"),
    Update("postgresql-15", "postgresql-15", "elf"),
    Update("libnode108", "libnode108", "elf"),
    Update("libreoffice-core", "libreoffice-core", "elf"),
    # Updates of 100 MB or more: a major-version jump of each browser.
    Update("libxul", "firefox-esr", "usr/lib/firefox-esr/libxul.so"),
    Update("chromium", "chromium", "usr/lib/chromium/chromium"),
    # Two major releases of one library, the largest pair on which the engine's
    # structures for runs and repeats switch on.
    Release("libllvm", ("libllvm14", "usr/lib/x86_64-linux-gnu/libLLVM-14.so.1"),
            ("libllvm15", "usr/lib/x86_64-linux-gnu/libLLVM-15.so.1")),
]

updated_lists = False


def log(message):
    print(f"corpus: {message}", flush=True)


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def compare_versions(a, b):
    if a == b:
        return 0
    return -1 if run(["dpkg", "--compare-versions", a, "lt", b]).returncode == 0 else 1


def offered_versions(package, wanted=2):
    """Distinct versions the archive offers, newest first; the package lists are
    fetched first when they name fewer than wanted."""
    global updated_lists
    for attempt in range(2):
        out = run(["apt-cache", "madison", package]).stdout
        versions = []
        for line in out.splitlines():
            fields = [f.strip() for f in line.split("|")]
            if len(fields) >= 3 and fields[1] not in versions:
                versions.append(fields[1])
        if len(versions) >= wanted or updated_lists or os.geteuid() != 0:
            break
        # The package lists may never have been fetched on a fresh machine.
        log("running apt-get update")
        run(["apt-get", "update", "-qq"])
        updated_lists = True
    return sorted(versions, key=functools.cmp_to_key(compare_versions), reverse=True)


def download(package, version, into):
    os.makedirs(into, exist_ok=True)
    result = run(["apt-get", "download", "-qq", f"{package}={version}"], cwd=into)
    debs = [f for f in os.listdir(into) if f.endswith(".deb")]
    if result.returncode != 0 or len(debs) != 1:
        detail = (result.stderr.strip().splitlines() or ["no .deb"])[-1]
        raise RuntimeError(f"apt-get download {package}={version} failed: {detail}")
    return os.path.join(into, debs[0])


def download_nearest(package, versions, into):
    """Downloads the first of versions (newest first) that the archive still serves:
    a version can leave the archive while the package lists still name it. Returns
    the .deb and the version it holds."""
    errors = []
    for version in versions:
        try:
            return download(package, version, into), version
        except RuntimeError as error:
            errors.append(str(error))
            shutil.rmtree(into, ignore_errors=True)
    raise RuntimeError("; ".join(errors) or f"no version of {package} to download")


def unpack(deb, into):
    result = run(["dpkg-deb", "-x", deb, into])
    if result.returncode != 0:
        raise RuntimeError(f"dpkg-deb -x {deb} failed: {result.stderr.strip()}")


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def elf_files(root):
    """Relative path -> size of every regular ELF file under root."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            if is_elf(path):
                found[os.path.relpath(path, root)] = os.path.getsize(path)
    return found


def choose_file(rule, old_root, new_root):
    if rule != "elf":
        if os.path.isfile(os.path.join(old_root, rule)) and os.path.isfile(os.path.join(new_root, rule)):
            return rule
        raise RuntimeError(f"{rule} is missing from one of the versions")
    old_elves = elf_files(old_root)
    both = [(size, path) for path, size in elf_files(new_root).items() if path in old_elves]
    if not both:
        raise RuntimeError("no ELF file common to both versions")
    return max(both)[1]


def is_current(stem, wanted):
    """Whether the pair at stem is there and was taken from what wanted names
    (the record's fields: packages and versions)."""
    if not all(os.path.exists(stem + suffix) for suffix in (".json", ".old", ".new")):
        return False
    with open(stem + ".json") as f:
        meta = json.load(f)
    return all(meta.get(key) == value for key, value in wanted.items())


def store_pair(stem, files, meta):
    """Copies the old and new file (files: role -> path) beside stem and writes the
    pair's record."""
    for role in ("old", "new"):
        shutil.copyfile(files[role], f"{stem}.{role}.part")
        os.replace(f"{stem}.{role}.part", f"{stem}.{role}")
    meta["text"] = not is_elf(stem + ".new")
    with open(stem + ".json", "w") as f:
        json.dump(meta, f, indent=1)


def fetch_update(corpus, pair):
    name, package, rule = pair.name, pair.package, pair.file
    versions = offered_versions(package)
    if len(versions) < 2:
        log(f"skip {name}: the archive offers {len(versions)} version(s) of {package}")
        return
    new_version, old_version = versions[0], versions[1]
    real = os.path.join(corpus, "real")
    stem = os.path.join(real, name)
    if is_current(stem, {"old_version": old_version, "new_version": new_version}):
        return
    os.makedirs(real, exist_ok=True)
    work = tempfile.mkdtemp(prefix=f"fetch-{name}-", dir=corpus)
    try:
        # The newest version the archive still serves, and the nearest older one
        # beside it; each replacement is said, and kept in the pair's record.
        roots = {}
        notes = []
        deb, got = download_nearest(package, versions, os.path.join(work, "new-deb"))
        if got != new_version:
            notes.append(f"{package} {new_version} is no longer served; the newest served is {got}")
            new_version = got
        older = versions[versions.index(got) + 1:]
        roots["new"] = os.path.join(work, "new")
        unpack(deb, roots["new"])
        if not older:
            raise RuntimeError(f"no version of {package} older than {got} is served")
        deb, got = download_nearest(package, older, os.path.join(work, "old-deb"))
        if got != older[0]:
            notes.append(f"{package} {older[0]} is no longer served; the nearest older one is {got}")
        old_version = got
        roots["old"] = os.path.join(work, "old")
        unpack(deb, roots["old"])
        for note in notes:
            log(f"{name}: {note}")
        path = choose_file(rule, roots["old"], roots["new"])
        store_pair(stem, {role: os.path.join(roots[role], path) for role in roots}, {
            "name": name,
            "package": package,
            "old_version": old_version,
            "new_version": new_version,
            "file": "/" + path,
            "notes": notes,
        })
        log(f"{name}: /{path} of {package} {old_version} -> {new_version}, "
            f"{os.path.getsize(stem + '.old')} -> {os.path.getsize(stem + '.new')} bytes")
    except (RuntimeError, OSError) as error:
        log(f"skip {name}: {error}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def fetch_release(corpus, pair):
    """The newest served version of each of the two packages, and its file."""
    name = pair.name
    packages = {"old": (pair.old_package, pair.old_file), "new": (pair.new_package, pair.new_file)}
    versions = {}
    for role, (package, _) in packages.items():
        versions[role] = offered_versions(package, wanted=1)
        if not versions[role]:
            log(f"skip {name}: the archive offers no version of {package}")
            return
    real = os.path.join(corpus, "real")
    stem = os.path.join(real, name)
    if is_current(stem, {"old_package": pair.old_package, "new_package": pair.new_package,
                         "old_version": versions["old"][0], "new_version": versions["new"][0]}):
        return
    os.makedirs(real, exist_ok=True)
    work = tempfile.mkdtemp(prefix=f"fetch-{name}-", dir=corpus)
    try:
        files, got, notes = {}, {}, []
        for role, (package, path) in packages.items():
            deb, got[role] = download_nearest(package, versions[role], os.path.join(work, role + "-deb"))
            if got[role] != versions[role][0]:
                notes.append(f"{package} {versions[role][0]} is no longer served; "
                             f"the newest served is {got[role]}")
            root = os.path.join(work, role)
            unpack(deb, root)
            files[role] = os.path.join(root, path)
            if not os.path.isfile(files[role]):
                raise RuntimeError(f"{package} {got[role]} has no file {path}")
        for note in notes:
            log(f"{name}: {note}")
        store_pair(stem, files, {
            "name": name,
            "old_package": pair.old_package,
            "new_package": pair.new_package,
            "old_version": got["old"],
            "new_version": got["new"],
            "old_file": "/" + pair.old_file,
            "new_file": "/" + pair.new_file,
            "notes": notes,
        })
        log(f"{name}: /{pair.old_file} of {pair.old_package} {got['old']} -> "
            f"/{pair.new_file} of {pair.new_package} {got['new']}, "
            f"{os.path.getsize(stem + '.old')} -> {os.path.getsize(stem + '.new')} bytes")
    except (RuntimeError, OSError) as error:
        log(f"skip {name}: {error}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus", nargs="?")
    parser.add_argument("--names", action="store_true", help="print the pairs' names and stop")
    parser.add_argument("--full", action="store_true", help="also the large pairs")
    parser.add_argument("--only", nargs="*", help="names of pairs to fetch")
    args = parser.parse_args()
    if args.names:
        print(" ".join(pair.name for pair in PAIRS if pair.quick or args.full))
        return 0
    if not args.corpus:
        parser.error("CORPUS_DIR is required")
    if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        log("skip the Debian pairs: apt-get or dpkg-deb is missing")
        return 0
    os.makedirs(args.corpus, exist_ok=True)
    for pair in PAIRS:
        if args.only and pair.name not in args.only:
            continue
        if args.only or pair.quick or args.full:
            (fetch_release if isinstance(pair, Release) else fetch_update)(args.corpus, pair)
    return 0


if __name__ == "__main__":
    sys.exit(main())
