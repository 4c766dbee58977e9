#!/usr/bin/env python3
"""Checks that the shipped metadata agrees with the build and the source tree.

release_data_check.py METAINFO VERSION SCREENSHOTS_BASE SCREENSHOTS_DIR CHANGELOG MANPAGE

- the newest release of the metainfo is VERSION, with a date;
- every metainfo screenshot names a committed file of SCREENSHOTS_DIR under SCREENSHOTS_BASE,
  with that picture's own size and a caption, and exactly one is the default;
- the Debian changelog's newest entry and the man page's header carry VERSION.
"""
import pathlib
import re
import struct
import sys
import xml.etree.ElementTree as ET


def png_size(path):
    head = path.read_bytes()[:24]
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_releases(root, version):
    releases = root.findall("./releases/release")
    if not releases:
        return ["the metainfo has no release"]
    newest = releases[0]
    faults = []
    if newest.get("version") != version:
        faults.append(f"newest metainfo release is {newest.get('version')!r}, the build is {version!r}")
    if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", newest.get("date", "")):
        faults.append(f"newest metainfo release has no date: {newest.get('date')!r}")
    return faults


def check_screenshots(root, base, folder):
    shots = root.findall("./screenshots/screenshot")
    if not shots:
        return ["the metainfo names no screenshot"]
    faults = []
    defaults = [s for s in shots if s.get("type") == "default"]
    if len(defaults) != 1:
        faults.append(f"{len(defaults)} default screenshots, not one")
    for shot in shots:
        image = shot.find("image")
        url = (image.text or "").strip() if image is not None else ""
        if not url.startswith(base) or "/" in url[len(base):]:
            faults.append(f"screenshot {url!r} is not a file under {base!r}")
            continue
        picture = folder / url[len(base):]
        if not picture.is_file():
            faults.append(f"screenshot {url!r} names no file of {folder}")
            continue
        size = png_size(picture)
        stated = (int(image.get("width", 0)), int(image.get("height", 0)))
        if size != stated:
            faults.append(f"{picture.name} is {size}, the metainfo says {stated}")
        caption = shot.find("caption")
        if caption is None or not (caption.text or "").strip():
            faults.append(f"{picture.name} has no caption")
    return faults


def check_changelog(changelog, version):
    first = changelog.read_text(encoding="utf-8").splitlines()[0]
    match = re.match(r"^plumo \(([^)]+)\)", first)
    if not match:
        return [f"debian/changelog does not begin with an entry of plumo: {first!r}"]
    # A native package has no Debian revision; a non-native one adds "-N" to the version.
    upstream = re.sub(r"-[^-]+$", "", match.group(1))
    if upstream != version:
        return [f"debian/changelog's newest entry is {match.group(1)!r}, the build is {version!r}"]
    return []


def check_manpage(manpage, version):
    header = next((line for line in manpage.read_text(encoding="utf-8").splitlines()
                   if line.startswith(".TH ")), "")
    if f'"Plumo {version}"' not in header:
        return [f"the man page's header {header!r} does not name Plumo {version}"]
    return []


def main(argv):
    metainfo, version, base, folder, changelog, manpage = argv[1:]
    root = ET.parse(metainfo).getroot()
    faults = (check_releases(root, version)
              + check_screenshots(root, base, pathlib.Path(folder))
              + check_changelog(pathlib.Path(changelog), version)
              + check_manpage(pathlib.Path(manpage), version))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
