#!/usr/bin/env python3
"""Writes and reads Android super images (logical partition metadata) for the tests.

Written apart from the program's own code, from the format's public definition, so that the
tests hold the program's reader and writer against a second opinion.

  make_super.py write --out IMG --size BYTES [--metadata-max-size N] [--slots N]
                [--block-size N] [--alignment N] [--alignment-offset N] [--minor 0|1|2]
                [--header-flags N] [--group NAME:MAXBYTES]...
                [--partition NAME:GROUP:ATTRIBUTES:IMAGE[:START_BYTES]]... [--corrupt KIND]
      Partitions get one extent each, in order, at the alignment after the one before (or at
      START_BYTES); an image's length is rounded up to the block size. IMAGE may be "-" for an
      empty partition. KIND spoils the result on purpose (see CORRUPTIONS).
  make_super.py read --in IMG
      Checks both geometry copies and every metadata copy (checksums, bounds, all copies
      alike) and prints the metadata, a line per fact; exits 1 with the reason on stderr
      otherwise.
  make_super.py extract --in IMG --name NAME --out FILE
      Writes a partition's bytes, its extents in order.
"""

import argparse
import hashlib
import os
import struct
import sys

SECTOR = 512
RESERVED = 4096
GEOMETRY_SIZE = 4096
GEOMETRY_MAGIC = 0x616C4467
HEADER_MAGIC = 0x414C5030
GEOMETRY_FMT = "<II32sIII"          # 52 bytes
HEADER_V0_FMT = "<IHHI32sI32s12I"    # 128 bytes
PARTITION_FMT = "<36sIIII"          # 52 bytes
EXTENT_FMT = "<QIQI"                # 24 bytes
GROUP_FMT = "<36sIQ"                # 48 bytes
DEVICE_FMT = "<QIIQ36sI"            # 64 bytes
LINEAR, ZERO = 0, 1

CORRUPTIONS = (
    "geometry-checksum",   # both geometry copies carry a wrong checksum
    "geometry-slots",      # a sound checksum over an absurd slot count
    "header-checksum",     # every metadata copy's header checksum is wrong
    "tables-checksum",     # every copy's tables differ from their checksum
    "table-past-size",     # the extent table lies past the tables' size (checksums sound)
    "tables-past-metadata",  # the tables' size passes the metadata's maximum size
    "absurd-count",        # the partition table claims 2^31 - 1 entries (checksums sound)
    "extent-past-device",  # an extent ends past the block device (checksums sound)
    "primary-broken",      # only slot 0's primary copy is spoiled; its backup is sound
    "shared-extents",      # the second partition names the first one's extent (checksums sound)
)


def sha256(data):
    return hashlib.sha256(data).digest()


def align(value, alignment, offset=0):
    if alignment == 0:
        return value
    if value <= offset:
        return offset
    return offset + -(-(value - offset) // alignment) * alignment


def name_field(name):
    raw = name.encode("ascii")
    if len(raw) > 36:
        raise SystemExit("name too long: " + name)
    return raw.ljust(36, b"\0")


def geometry_bytes(max_size, slots, block_size):
    fields = [GEOMETRY_MAGIC, struct.calcsize(GEOMETRY_FMT), b"\0" * 32, max_size, slots,
              block_size]
    fields[2] = sha256(struct.pack(GEOMETRY_FMT, *fields))
    return struct.pack(GEOMETRY_FMT, *fields).ljust(GEOMETRY_SIZE, b"\0")


def metadata_bytes(md, tweak=None):
    partitions = b""
    extents = b""
    extent_index = 0
    for p in md["partitions"]:
        partitions += struct.pack(PARTITION_FMT, name_field(p["name"]), p["attributes"],
                                  extent_index, len(p["extents"]), p["group"])
        for e in p["extents"]:
            extents += struct.pack(EXTENT_FMT, e["sectors"], e["type"], e["data"], e["source"])
            extent_index += 1
    groups = b"".join(struct.pack(GROUP_FMT, name_field(g["name"]), g["flags"], g["max"])
                      for g in md["groups"])
    devices = b"".join(struct.pack(DEVICE_FMT, d["first_sector"], d["alignment"],
                                   d["alignment_offset"], d["size"], name_field(d["name"]),
                                   d["flags"]) for d in md["devices"])
    tables = partitions + extents + groups + devices
    h = {
        "minor": md["minor"],
        "header_size": 256 if md["minor"] >= 2 else 128,
        "tables_size": len(tables),
        "tables_checksum": sha256(tables),
        "descriptors": [
            [0, len(md["partitions"]), 52],
            [len(partitions), extent_index, 24],
            [len(partitions) + len(extents), len(md["groups"]), 48],
            [len(partitions) + len(extents) + len(groups), len(md["devices"]), 64],
        ],
    }
    if tweak:
        tables = tweak(h, tables)

    def pack(checksum):
        flat = [d for desc in h["descriptors"] for d in desc]
        head = struct.pack(HEADER_V0_FMT, HEADER_MAGIC, 10, h["minor"], h["header_size"],
                           checksum, h["tables_size"], h["tables_checksum"], *flat)
        if h["header_size"] == 256:
            head += struct.pack("<I", md["header_flags"]) + b"\0" * 124
        return head

    header = pack(sha256(pack(b"\0" * 32)))
    return header + tables


def write(args):
    block = args.block_size
    groups = [{"name": "default", "flags": 0, "max": 0}]
    for entry in args.group:
        name, maximum = entry.split(":")
        groups.append({"name": name, "flags": 0, "max": int(maximum)})
    group_index = {g["name"]: i for i, g in enumerate(groups)}

    metadata_end = RESERVED + 2 * GEOMETRY_SIZE + 2 * args.slots * args.metadata_max_size
    first = align(metadata_end, args.alignment, args.alignment_offset)
    first = align(first, block)
    device = {"first_sector": first // SECTOR, "alignment": args.alignment,
              "alignment_offset": args.alignment_offset, "size": args.size, "name": "super",
              "flags": 0}
    partitions = []
    images = []
    cursor = first
    for entry in args.partition:
        parts = entry.split(":")
        name, group, attributes, image = parts[:4]
        length = 0 if image == "-" else os.path.getsize(image)
        length = -(-length // block) * block
        start = int(parts[4]) if len(parts) > 4 else align(align(cursor, args.alignment,
                                                                 args.alignment_offset), block)
        extents = []
        if length:
            extents.append({"sectors": length // SECTOR, "type": LINEAR, "data": start // SECTOR,
                            "source": 0})
            if start + length > args.size:
                raise SystemExit("the partitions do not fit")
            images.append((image, start))
            cursor = start + length
        partitions.append({"name": name, "group": group_index[group],
                           "attributes": int(attributes, 0), "extents": extents})
    md = {"minor": args.minor, "header_flags": args.header_flags, "partitions": partitions,
          "groups": groups, "devices": [device]}

    geometry = geometry_bytes(args.metadata_max_size, args.slots, block)
    tweak = None
    if args.corrupt == "geometry-checksum":
        geometry = geometry[:8] + bytes([geometry[8] ^ 1]) + geometry[9:]
    elif args.corrupt == "geometry-slots":
        geometry = geometry_bytes(args.metadata_max_size, 0x10000000, block)
    elif args.corrupt == "extent-past-device":
        partitions[-1]["extents"][0]["sectors"] = args.size // SECTOR
    elif args.corrupt == "table-past-size":
        def tweak(h, tables):
            h["descriptors"][1][0] = h["tables_size"] + 8
            return tables
    elif args.corrupt == "tables-past-metadata":
        def tweak(h, tables):
            h["tables_size"] = args.metadata_max_size
            return tables
    elif args.corrupt == "shared-extents":
        def tweak(h, tables):
            tables = tables[:52 + 40] + struct.pack("<I", 0) + tables[52 + 44:]
            h["tables_checksum"] = sha256(tables)
            return tables
    elif args.corrupt == "absurd-count":
        def tweak(h, tables):
            h["descriptors"][0][1] = 0x7FFFFFFF
            return tables
    blob = metadata_bytes(md, tweak)
    if len(blob) > args.metadata_max_size and args.corrupt != "tables-past-metadata":
        raise SystemExit("the metadata does not fit its slots")
    if args.corrupt == "header-checksum":
        blob = blob[:12] + bytes([blob[12] ^ 1]) + blob[13:]
    elif args.corrupt == "tables-checksum":
        at = len(blob) - 1
        blob = blob[:at] + bytes([blob[at] ^ 1])
    blob = blob[:args.metadata_max_size]

    with open(args.out, "wb") as out:
        out.truncate(args.size)
        out.seek(RESERVED)
        out.write(geometry + geometry)
        for slot in range(2 * args.slots):
            copy = blob
            if args.corrupt == "primary-broken" and slot == 0:
                copy = blob[:12] + bytes([blob[12] ^ 1]) + blob[13:]
            out.seek(RESERVED + 2 * GEOMETRY_SIZE + slot * args.metadata_max_size)
            out.write(copy)
        for image, start in images:
            with open(image, "rb") as data:
                out.seek(start)
                while True:
                    piece = data.read(1 << 20)
                    if not piece:
                        break
                    out.write(piece)


class Bad(Exception):
    pass


def parse_geometry(raw):
    fields = list(struct.unpack(GEOMETRY_FMT, raw[:52]))
    if fields[0] != GEOMETRY_MAGIC or fields[1] != 52:
        raise Bad("geometry magic or size")
    checksum = fields[2]
    fields[2] = b"\0" * 32
    if sha256(struct.pack(GEOMETRY_FMT, *fields)) != checksum:
        raise Bad("geometry checksum")
    return {"metadata_max_size": fields[3], "slots": fields[4], "block_size": fields[5]}


def parse_metadata(raw):
    head = struct.unpack(HEADER_V0_FMT, raw[:128])
    magic, major, minor, header_size, checksum, tables_size, tables_checksum = head[:7]
    if magic != HEADER_MAGIC or major != 10 or minor > 2:
        raise Bad("header magic or version")
    if header_size != (256 if minor >= 2 else 128):
        raise Bad("header size")
    header = bytearray(raw[:header_size])
    header[12:44] = b"\0" * 32
    if sha256(bytes(header)) != checksum:
        raise Bad("header checksum")
    tables = raw[header_size:header_size + tables_size]
    if len(tables) != tables_size or sha256(tables) != tables_checksum:
        raise Bad("tables checksum")
    descriptors = [head[7 + 3 * i:10 + 3 * i] for i in range(4)]
    sizes = (52, 24, 48, 64)
    for (offset, count, size), want in zip(descriptors, sizes):
        if size != want or offset + count * size > tables_size:
            raise Bad("table bounds")

    def entries(index, fmt):
        offset, count, size = descriptors[index]
        return [struct.unpack(fmt, tables[offset + i * size:offset + (i + 1) * size])
                for i in range(count)]

    def text(field):
        return field.rstrip(b"\0").decode("ascii")

    extents = [{"sectors": e[0], "type": e[1], "data": e[2], "source": e[3]}
               for e in entries(1, EXTENT_FMT)]
    groups = [{"name": text(g[0]), "flags": g[1], "max": g[2]} for g in entries(2, GROUP_FMT)]
    devices = [{"first_sector": d[0], "alignment": d[1], "alignment_offset": d[2],
                "size": d[3], "name": text(d[4]), "flags": d[5]}
               for d in entries(3, DEVICE_FMT)]
    partitions = []
    owned = set()
    for p in entries(0, PARTITION_FMT):
        first, count = p[2], p[3]
        if first + count > len(extents) or p[4] >= len(groups):
            raise Bad("partition entry")
        if owned & set(range(first, first + count)):
            raise Bad("extent of two partitions")
        owned |= set(range(first, first + count))
        mine = extents[first:first + count]
        for e in mine:
            if e["type"] == LINEAR:
                device = devices[e["source"]]
                if (e["data"] < device["first_sector"] or
                        (e["data"] + e["sectors"]) * SECTOR > device["size"]):
                    raise Bad("extent past its device")
        partitions.append({"name": text(p[0]), "attributes": p[1], "group": groups[p[4]]["name"],
                           "extents": mine, "bytes": sum(e["sectors"] for e in mine) * SECTOR})
    flags = struct.unpack("<I", raw[128:132])[0] if header_size == 256 else 0
    used = header_size + tables_size
    return {"minor": minor, "header_flags": flags, "partitions": partitions, "groups": groups,
            "devices": devices}, raw[:used]


def read_image(path):
    with open(path, "rb") as image:
        image.seek(RESERVED)
        primary = parse_geometry(image.read(GEOMETRY_SIZE))
        backup = parse_geometry(image.read(GEOMETRY_SIZE))
        if primary != backup:
            raise Bad("geometry copies differ")
        copies = []
        for slot in range(2 * primary["slots"]):
            image.seek(RESERVED + 2 * GEOMETRY_SIZE + slot * primary["metadata_max_size"])
            copies.append(parse_metadata(image.read(primary["metadata_max_size"])))
        if any(raw != copies[0][1] for _, raw in copies):
            raise Bad("metadata copies differ")
        metadata = copies[0][0]
        metadata["geometry"] = primary
        metadata["image_bytes"] = os.path.getsize(path)
        return metadata


def describe(metadata):
    """One line per fact, in a form a test can compare as text."""
    g = metadata["geometry"]
    lines = ["geometry %d %d %d" % (g["metadata_max_size"], g["slots"], g["block_size"]),
             "header %d %d" % (metadata["minor"], metadata["header_flags"])]
    lines += ["group %s %d %d" % (x["name"], x["flags"], x["max"]) for x in metadata["groups"]]
    lines += ["device %s %d %d %d %d %d" % (d["name"], d["first_sector"], d["alignment"],
                                            d["alignment_offset"], d["size"], d["flags"])
              for d in metadata["devices"]]
    for p in metadata["partitions"]:
        extents = ",".join("%s%d+%d" % ("zero" if e["type"] == ZERO else "@", e["data"],
                                        e["sectors"]) for e in p["extents"])
        lines.append("partition %s %s %d %d %s" % (p["name"], p["group"], p["attributes"],
                                                    p["bytes"], extents or "-"))
    return "\n".join(lines) + "\n"


def read(args):
    try:
        sys.stdout.write(describe(read_image(args.input)))
    except (Bad, struct.error) as problem:
        print(problem, file=sys.stderr)
        sys.exit(1)


def extract(args):
    metadata = read_image(args.input)
    found = [p for p in metadata["partitions"] if p["name"] == args.name]
    if not found:
        raise SystemExit("no partition " + args.name)
    with open(args.input, "rb") as image, open(args.out, "wb") as out:
        for e in found[0]["extents"]:
            length = e["sectors"] * SECTOR
            if e["type"] == ZERO:
                out.write(b"\0" * length)
                continue
            image.seek(e["data"] * SECTOR)
            while length:
                piece = image.read(min(length, 1 << 20))
                if not piece:
                    raise SystemExit("the image ends early")
                out.write(piece)
                length -= len(piece)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    w = sub.add_parser("write")
    w.add_argument("--out", required=True)
    w.add_argument("--size", type=int, required=True)
    w.add_argument("--metadata-max-size", type=int, default=65536)
    w.add_argument("--slots", type=int, default=2)
    w.add_argument("--block-size", type=int, default=4096)
    w.add_argument("--alignment", type=int, default=1 << 20)
    w.add_argument("--alignment-offset", type=int, default=0)
    w.add_argument("--minor", type=int, default=0)
    w.add_argument("--header-flags", type=int, default=0)
    w.add_argument("--group", action="append", default=[])
    w.add_argument("--partition", action="append", default=[])
    w.add_argument("--corrupt", choices=CORRUPTIONS)
    r = sub.add_parser("read")
    r.add_argument("--in", dest="input", required=True)
    x = sub.add_parser("extract")
    x.add_argument("--in", dest="input", required=True)
    x.add_argument("--name", required=True)
    x.add_argument("--out", required=True)
    args = parser.parse_args()
    {"write": write, "read": read, "extract": extract}[args.mode](args)


if __name__ == "__main__":
    main()
