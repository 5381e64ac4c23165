#!/usr/bin/env python3
"""Builds the real-update pairs of the benchmark corpus from Debian's archive.

For each package below it takes the two newest versions that the configured
archive offers, downloads both with `apt-get download`, unpacks them with
`dpkg-deb -x` and keeps one file of each: the largest ELF file of the newer
version (executable or shared library) that the older one also has, or a named
file for the text pair. A package that has only one version, or whose download
fails, is skipped with a note; the benchmark then runs on what it has.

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

# name, package, file ("elf" = largest ELF file, or a path), in the quick run too?
PAIRS = [
    ("tzdata-text", "tzdata", "usr/share/zoneinfo/tzdata.zi", True),
    ("curl", "curl", "elf", True),
    ("libc6", "libc6", "elf", True),
    ("libssl3", "libssl3", "elf", False),
    ("php8.2-cli", "php8.2-cli", "usr/bin/php8.2", False),
    ("libjvm", "openjdk-17-jre-headless", "usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so", False),
    ("python3.11", "python3.11-minimal", "elf", False),
    ("postgresql-15", "postgresql-15", "elf", False),
    ("libnode108", "libnode108", "elf", False),
    ("libreoffice-core", "libreoffice-core", "elf", False),
    # Updates of 100 MB or more: a major-version jump of each browser.
    ("libxul", "firefox-esr", "usr/lib/firefox-esr/libxul.so", False),
    ("chromium", "chromium", "usr/lib/chromium/chromium", False),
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


def offered_versions(package):
    """Distinct versions the archive offers, newest first."""
    global updated_lists
    for attempt in range(2):
        out = run(["apt-cache", "madison", package]).stdout
        versions = []
        for line in out.splitlines():
            fields = [f.strip() for f in line.split("|")]
            if len(fields) >= 3 and fields[1] not in versions:
                versions.append(fields[1])
        if len(versions) >= 2 or updated_lists or os.geteuid() != 0:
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


def fetch_pair(corpus, name, package, rule):
    versions = offered_versions(package)
    if len(versions) < 2:
        log(f"skip {name}: the archive offers {len(versions)} version(s) of {package}")
        return
    new_version, old_version = versions[0], versions[1]
    real = os.path.join(corpus, "real")
    meta_path = os.path.join(real, name + ".json")
    stem = os.path.join(real, name)
    if os.path.exists(meta_path) and os.path.exists(stem + ".old") and os.path.exists(stem + ".new"):
        with open(meta_path) as f:
            meta = json.load(f)
        if meta.get("old_version") == old_version and meta.get("new_version") == new_version:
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
        for role in ("old", "new"):
            shutil.copyfile(os.path.join(roots[role], path), f"{stem}.{role}.part")
            os.replace(f"{stem}.{role}.part", f"{stem}.{role}")
        meta = {
            "name": name,
            "package": package,
            "old_version": old_version,
            "new_version": new_version,
            "file": "/" + path,
            "text": not is_elf(stem + ".new"),
            "notes": notes,
        }
        with open(meta_path, "w") as f:
            json.dump(meta, f, indent=1)
        log(f"{name}: /{path} of {package} {old_version} -> {new_version}, "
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
        print(" ".join(name for name, _, _, quick in PAIRS if quick or args.full))
        return 0
    if not args.corpus:
        parser.error("CORPUS_DIR is required")
    if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        log("skip the Debian pairs: apt-get or dpkg-deb is missing")
        return 0
    os.makedirs(args.corpus, exist_ok=True)
    for name, package, rule, quick in PAIRS:
        if args.only and name not in args.only:
            continue
        if args.only or quick or args.full:
            fetch_pair(args.corpus, name, package, rule)
    return 0


if __name__ == "__main__":
    sys.exit(main())
