#!/usr/bin/env python3
"""Zips a folder of WordprocessingML parts into a .docx package.

    pack_docx.py SOURCE_DIR OUTPUT.docx

The sources are kept indented for editing; the indentation between elements is dropped when
packing (text inside w:t never spans lines, so nothing a reader sees changes). Before anything
is written the parts are checked for what makes Word refuse a package: malformed XML, a part
that [Content_Types].xml does not cover, an Override naming a missing part, a relationship
pointing at a missing part. [Content_Types].xml goes first and _rels/.rels second, and every
entry gets the same fixed time stamp, so the same sources always give the same bytes and the
committed copies can be compared with a fresh build.
"""

import os
import posixpath
import re
import sys
import tempfile
import xml.dom.minidom
import zipfile

CONTENT_TYPES = "[Content_Types].xml"
PACKAGE_RELS = "_rels/.rels"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
BETWEEN_LINES = re.compile(rb">\s*\n\s*<")


class PackError(Exception):
    pass


def collect_parts(source):
    parts = {}
    for folder, dirs, files in os.walk(source):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            part = os.path.relpath(path, source).replace(os.sep, "/")
            with open(path, "rb") as f:
                data = f.read()
            if part.endswith((".xml", ".rels")):
                try:  # before the indentation goes, so that expat's line numbers fit the source
                    xml.dom.minidom.parseString(data)
                except Exception as e:
                    raise PackError(f"{part}: malformed XML: {e}")
                data = BETWEEN_LINES.sub(b"><", data.strip())
            parts[part] = data
    if CONTENT_TYPES not in parts:
        raise PackError(f"{CONTENT_TYPES} is missing")
    if PACKAGE_RELS not in parts:
        raise PackError(f"{PACKAGE_RELS} is missing")
    return parts


def check_content_types(parts):
    doc = xml.dom.minidom.parseString(parts[CONTENT_TYPES])
    defaults = {e.getAttribute("Extension").lower() for e in doc.getElementsByTagNameNS(CT_NS, "Default")}
    overrides = {e.getAttribute("PartName").lstrip("/") for e in doc.getElementsByTagNameNS(CT_NS, "Override")}
    missing = sorted(overrides - parts.keys())
    if missing:
        raise PackError(f"{CONTENT_TYPES} names /{missing[0]}, which is not in the package")
    for part in parts:
        if part == CONTENT_TYPES or part in overrides:
            continue
        # rpartition, not splitext: "_rels/.rels" has the extension "rels".
        if posixpath.basename(part).rpartition(".")[2].lower() not in defaults:
            raise PackError(f"{part} has no content type in {CONTENT_TYPES}")


def check_relationships(parts):
    for part in parts:
        if not part.endswith(".rels"):
            continue
        folder, name = posixpath.split(part)
        if posixpath.basename(folder) != "_rels":
            raise PackError(f"{part}: relationship parts live in a _rels folder")
        base = posixpath.dirname(folder)
        doc = xml.dom.minidom.parseString(parts[part])
        for rel in doc.getElementsByTagNameNS(RELS_NS, "Relationship"):
            if rel.getAttribute("TargetMode") == "External":
                continue
            target = rel.getAttribute("Target")
            resolved = target.lstrip("/") if target.startswith("/") else posixpath.normpath(posixpath.join(base, target))
            if resolved not in parts:
                raise PackError(f"{part}: relationship {rel.getAttribute('Id')} points at {target}, "
                                f"which is not in the package")


def write_package(parts, output):
    order = [CONTENT_TYPES, PACKAGE_RELS] + sorted(p for p in parts if p not in (CONTENT_TYPES, PACKAGE_RELS))
    folder = os.path.dirname(os.path.abspath(output))
    os.makedirs(folder, exist_ok=True)
    # A half-written package must never stand where the demo looks for its template.
    fd, temp = tempfile.mkstemp(dir=folder, suffix=".part")
    try:
        with os.fdopen(fd, "wb") as f, zipfile.ZipFile(f, "w") as z:
            for part in order:
                info = zipfile.ZipInfo(part, FIXED_TIME)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 0
                info.external_attr = 0
                z.writestr(info, parts[part], compresslevel=9)
        os.chmod(temp, 0o644)
        os.replace(temp, output)
    except BaseException:
        os.unlink(temp)
        raise


def main(argv):
    if len(argv) != 3:
        print("usage: pack_docx.py SOURCE_DIR OUTPUT.docx", file=sys.stderr)
        return 2
    source, output = argv[1], argv[2]
    try:
        if not os.path.isdir(source):
            raise PackError("no such folder")
        parts = collect_parts(source)
        check_content_types(parts)
        check_relationships(parts)
        write_package(parts, output)
    except PackError as e:
        print(f"pack_docx: {source}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
