#!/usr/bin/env python3
"""Independent checker of Lumivane's MPCDI export, written from the format's description.

Usage: check_mpcdi.py ORACLE WORKDIR

ORACLE is the mpcdi_oracle test program: it writes the fixture's files (version 1.0 and 2.0, coarse
and dense warp grids) and answers, for output positions, what the project's CPU oracle says is
shown there. Checks the archive's structure, the XML spelling of each version, the PFM warp grids
(type, size, orientation, values), the 16-bit alpha and beta maps, and prints the largest
differences found. Exits non-zero on the first failure.
"""
import io
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

import numpy as np
from PIL import Image

SAMPLES = 400
UV_TOLERANCE = 1e-4        # float32 warp lookups through the same mesh, different arithmetic order
MAP_TOLERANCE = 2e-4       # 16-bit quantisation (7.6e-6) plus fades of uv that differ by float rounding
RNG = np.random.default_rng(20261214)

# What each dialect spells and must not spell (readers compare case-sensitively).
SPELLING = {
    "1.0": {"res": ("Xresolution", "Yresolution"), "size": ("xsize", "ysize"),
            "absent": ("xResolution", "yResolution", "xSize", "ySize", "geometry", "color")},
    "2.0": {"res": ("xResolution", "yResolution"), "size": ("xSize", "ySize"),
            "absent": ("Xresolution", "Yresolution", "xsize", "ysize", "level")},
}
REGIONS = {"Left": (0, 320, 200), "Right": (1, 256, 160)}  # fixture output index, projector size
worst = {"uv": 0.0, "alpha": 0.0, "beta": 0.0}


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def expect(condition, text):
    if not condition:
        fail(text)


def read_pfm(data):
    """A PF file as rows from the top, following the bottom-row-first convention of Netpbm."""
    header = []
    at = 0
    while len(header) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        header.append(data[start:at].decode("ascii"))
    at += 1
    expect(header[0] == "PF", "warp grid is not a three-channel PFM: " + header[0])
    width, height, scale = int(header[1]), int(header[2]), float(header[3])
    dtype = "<f4" if scale < 0 else ">f4"
    pixels = np.frombuffer(data[at:], dtype=dtype)
    expect(pixels.size == width * height * 3, "PFM data does not match its size")
    return pixels.reshape(height, width, 3)[::-1]  # stored bottom row first


def oracle(binary, index, positions):
    text = "".join("%.9g %.9g\n" % (x, y) for x, y in positions)
    out = subprocess.run([binary, "sample", str(index)], input=text, capture_output=True, text=True, check=True)
    rows = [line.split() for line in out.stdout.splitlines()]
    return [(r[0] == "1", float(r[1]), float(r[2]), float(r[3]), float(r[4])) for r in rows]


def check_xml(root, version, dense, with_beta):
    words = SPELLING[version]
    expect(root.tag == "MPCDI", "root element is " + root.tag)
    expect(root.get("profile") == "2d" and root.get("version") == version, "profile or version wrong")
    expect(len(root.get("date", "")) == 19, "date is not yyyy-MM-dd HH:mm:ss")
    if version == "1.0":
        expect(root.get("level") == str((3 if dense else 1) + (1 if with_beta else 0)), "level wrong")
    else:
        expect(root.get("geometry") == ("2" if dense else "1"), "geometry level wrong")
        expect(root.get("color") == ("2" if with_beta else "1"), "color level wrong")
    for element in root.iter():
        for name in words["absent"]:
            expect(name not in element.attrib,
                   "version %s spells %s on <%s>" % (version, name, element.tag))
    buffers = root.findall("display/buffer")
    expect(len(buffers) == 1, "not exactly one buffer")
    regions = {r.get("id"): r for r in buffers[0].findall("region")}
    expect(set(regions) == set(REGIONS), "regions are %s" % sorted(regions))
    for rid, region in regions.items():
        _, width, height = REGIONS[rid]
        expect((region.get(words["res"][0]), region.get(words["res"][1])) == (str(width), str(height)),
               "region %s has the wrong resolution" % rid)
        for name in ("x", "y") + words["size"]:
            expect(0.0 <= float(region.get(name)) <= 1.0, "region %s: %s outside 0..1" % (rid, name))
        if version == "2.0":
            colour = region.find("color")
            expect(colour is not None and colour.find("decode") is not None and colour.find("encode") is not None,
                   "region %s lacks color decode/encode" % rid)
    filesets = {f.get("region"): f for f in root.findall("files/fileset")}
    expect(set(filesets) == set(REGIONS), "filesets do not match the regions")
    for rid, fileset in filesets.items():
        warp = fileset.find("geometryWarpFile")
        for child in ("path", "geometricUnit", "interpolation", "originof3DData"):
            expect(warp is not None and warp.find(child) is not None, "geometryWarpFile lacks " + child)
        expect(warp.find("interpolation").text in ("linear", "keystone", "smooth", "unknown"), "bad interpolation")
        alpha = fileset.find("alphaMap")
        for child in ("path", "componentDepth", "bitDepth", "gammaEmbedded"):
            expect(alpha is not None and alpha.find(child) is not None, "alphaMap lacks " + child)
        expect(float(alpha.find("gammaEmbedded").text) == 1.0, "alpha is declared with a gamma other than 1")
        expect((fileset.find("betaMap") is not None) == with_beta, "beta map presence does not match the level")
    return regions, filesets


def check_warp(binary, rid, grid, dense, bottom_first):
    index, width, height = REGIONS[rid]
    rows, columns = grid.shape[:2]
    if not bottom_first:
        grid = grid[::-1]  # read_pfm flipped it as for Netpbm; this file stores the top row first
    expect((columns, rows) == ((width + 3) // 4, (height + 3) // 4) if dense else (columns, rows) == (32, 32),
           "%s: warp grid is %dx%d" % (rid, columns, rows))
    # Orientation: the left output shows nothing at its top-right corner but does at the bottom-right;
    # the right one shows nothing at its bottom-left but does at the top-left.
    empty, shown = ((0, -1), (-1, -1)) if rid == "Left" else ((-1, 0), (0, 0))
    expect(np.isnan(grid[empty][0]) and grid[empty][2] == 1.0, "%s: warp grid is upside down or mirrored" % rid)
    expect(not np.isnan(grid[shown][0]), "%s: warp grid is upside down or mirrored" % rid)
    picks = [(int(RNG.integers(rows)), int(RNG.integers(columns))) for _ in range(SAMPLES)]
    picks += [(0, 0), (0, columns - 1), (rows - 1, 0), (rows - 1, columns - 1)]
    positions = [((c + 0.5) / columns, (r + 0.5) / rows) for r, c in picks]  # cell centres, filling the raster
    for (r, c), (is_shown, u, v, _, _) in zip(picks, oracle(binary, index, positions)):
        sample = grid[r, c]
        if not is_shown:
            expect(np.isnan(sample[0]) and np.isnan(sample[1]) and sample[2] == 1.0,
                   "%s: sample (%d, %d) should be NaN with error 1: %s" % (rid, c, r, sample))
            continue
        error = max(abs(sample[0] - u), abs(sample[1] - v))
        worst["uv"] = max(worst["uv"], error)
        expect(error <= UV_TOLERANCE and sample[2] == 0.0,
               "%s: sample (%d, %d) is %s, the oracle says (%g, %g)" % (rid, c, r, sample, u, v))


def read_grey16(data, width, height, what):
    image = Image.open(io.BytesIO(data))
    expect(image.mode in ("I;16", "I;16B", "I") and image.size == (width, height),
           "%s is %s %s, not 16-bit grey %dx%d" % (what, image.mode, image.size, width, height))
    return np.asarray(image, dtype=np.float64) / 65535.0


def check_maps(binary, rid, alpha, beta):
    index, width, height = REGIONS[rid]
    picks = [(int(RNG.integers(height)), int(RNG.integers(width))) for _ in range(SAMPLES)]
    positions = [((x + 0.5) / width, (y + 0.5) / height) for y, x in picks]
    for (y, x), (_, _, _, a, b) in zip(picks, oracle(binary, index, positions)):
        worst["alpha"] = max(worst["alpha"], abs(alpha[y, x] - a))
        expect(abs(alpha[y, x] - a) <= MAP_TOLERANCE, "%s: alpha at (%d, %d) is %g, the oracle says %g" % (rid, x, y, alpha[y, x], a))
        if beta is not None:
            worst["beta"] = max(worst["beta"], abs(beta[y, x] - b))
            expect(abs(beta[y, x] - b) <= MAP_TOLERANCE, "%s: beta at (%d, %d) is %g, the oracle says %g" % (rid, x, y, beta[y, x], b))


def check_file(binary, path, version, dense):
    with zipfile.ZipFile(path) as archive:
        expect(archive.testzip() is None, "damaged entry")
        names = archive.namelist()
        expect(names.count("mpcdi.xml") == 1, "not exactly one mpcdi.xml")
        expect(all("/" not in n and "\\" not in n for n in names), "entries in folders")
        files = {n: archive.read(n) for n in names}
    root = ET.fromstring(files["mpcdi.xml"])
    expect(files["mpcdi.xml"].startswith(b'<?xml version="1.0" encoding="utf-8"?>'), "XML header wrong")
    regions, filesets = check_xml(root, version, dense, with_beta=True)
    referenced = {"mpcdi.xml"}
    for rid, fileset in filesets.items():
        paths = {e.tag: e.find("path").text for e in fileset}
        referenced |= set(paths.values())
        _, width, height = REGIONS[rid]
        check_warp(binary, rid, read_pfm(files[paths["geometryWarpFile"]]), dense, bottom_first=version == "1.0")
        check_maps(binary, rid, read_grey16(files[paths["alphaMap"]], width, height, "alpha map"),
                   read_grey16(files[paths["betaMap"]], width, height, "beta map"))
    expect(referenced == set(names), "archive entries and XML paths differ: %s" % sorted(set(names) ^ referenced))


def main():
    binary, workdir = sys.argv[1], sys.argv[2]
    subprocess.run([binary, "export", workdir], check=True)
    for name, version, dense in (("v1-grid", "1.0", False), ("v1-dense", "1.0", True),
                                 ("v2-grid", "2.0", False), ("v2-dense", "2.0", True)):
        check_file(binary, "%s/%s.mpcdi" % (workdir, name), version, dense)
        print("ok: %s" % name)
    print("largest differences: uv %.3g, alpha %.3g, beta %.3g" % (worst["uv"], worst["alpha"], worst["beta"]))


if __name__ == "__main__":
    main()
