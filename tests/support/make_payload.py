#!/usr/bin/env python3
"""Writes an A/B payload.bin (major version 2) of full partition images, for the tests.

This writer is independent of Tolvin's reader: it encodes the manifest's protocol buffer by
hand with the standard library alone, compresses with bz2 and lzma, and hashes with hashlib.

usage: make_payload.py OUT NAME=IMAGE [NAME=IMAGE ...] [--chunk-blocks N] [--fault FAULT]

Each image is cut into chunks of N blocks (default 16). A chunk of zeros becomes a ZERO
operation; the others take REPLACE, REPLACE_BZ and REPLACE_XZ in turn. Every operation
carries the SHA-256 of its data and every partition its size and hash. The manifest, its
partitions and operations also carry fields Tolvin does not read, of every wire type.

A fault makes the payload wrong in one way:
  bad-magic       the file does not start with "CrAU"
  version-1       major version 1
  delta           the first partition's first ZERO operation becomes a SOURCE_COPY
  bad-data        one byte of the first REPLACE operation's data is changed after hashing
  extent-past     an operation writes one block past the end of the first partition
  manifest-past   the header's manifest size reaches past the end of the file

Prints how many operations of each type were written, one "TYPE COUNT" line each.
"""
import bz2
import hashlib
import lzma
import struct
import sys

BLOCK = 4096
REPLACE, REPLACE_BZ, SOURCE_COPY, ZERO, REPLACE_XZ = 0, 1, 4, 6, 8
NAMES = {REPLACE: "REPLACE", REPLACE_BZ: "REPLACE_BZ", SOURCE_COPY: "SOURCE_COPY",
         ZERO: "ZERO", REPLACE_XZ: "REPLACE_XZ"}


def varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def key(number, wire):
    return varint(number << 3 | wire)


def f_varint(number, value):
    return key(number, 0) + varint(value)


def f_bytes(number, value):
    return key(number, 2) + varint(len(value)) + value


def f_fixed64(number, value):
    return key(number, 1) + struct.pack("<Q", value)


def f_fixed32(number, value):
    return key(number, 5) + struct.pack("<I", value)


def f_group(number, body):
    return key(number, 3) + body + key(number, 4)


def extent(start, count):
    return f_varint(1, start) + f_varint(2, count)


def operation(kind, offset, data, start, count, src=None):
    body = f_varint(1, kind)
    if data is not None:
        body += f_varint(2, offset) + f_varint(3, len(data))
    if src is not None:
        body += f_bytes(4, extent(*src))
    body += f_bytes(6, extent(start, count))
    if data is not None:
        body += f_bytes(8, hashlib.sha256(data).digest())
    # dst_length, a field Tolvin skips.
    body += f_varint(7, count * BLOCK)
    return body


def main(argv):
    args = argv[1:]
    chunk = 16
    fault = None
    images = []
    out = None
    while args:
        arg = args.pop(0)
        if arg == "--chunk-blocks":
            chunk = int(args.pop(0))
        elif arg == "--fault":
            fault = args.pop(0)
        elif out is None:
            out = arg
        else:
            name, path = arg.split("=", 1)
            images.append((name, path))

    blobs = bytearray()
    counts = {}
    partitions = []
    for index, (name, path) in enumerate(images):
        with open(path, "rb") as f:
            image = f.read()
        if len(image) % BLOCK:
            raise SystemExit(path + ": not a whole number of blocks")
        blocks = len(image) // BLOCK
        ops = []
        turn = 0
        changed = False
        for start in range(0, blocks, chunk):
            count = min(chunk, blocks - start)
            raw = image[start * BLOCK:(start + count) * BLOCK]
            if raw.count(0) == len(raw):
                kind, data = ZERO, None
                if fault == "delta" and index == 0 and not changed:
                    ops.append(operation(SOURCE_COPY, 0, None, start, count, (start, count)))
                    counts[SOURCE_COPY] = counts.get(SOURCE_COPY, 0) + 1
                    changed = True
                    continue
            else:
                kind = (REPLACE, REPLACE_BZ, REPLACE_XZ)[turn % 3]
                turn += 1
                data = {REPLACE: lambda b: b,
                        REPLACE_BZ: bz2.compress,
                        REPLACE_XZ: lambda b: lzma.compress(b, check=lzma.CHECK_CRC32)}[kind](raw)
            op = operation(kind, len(blobs), data, start, count)
            if data is not None:
                if fault == "bad-data" and kind == REPLACE and not changed:
                    data = bytes([data[0] ^ 0xFF]) + data[1:]
                    changed = True
                blobs += data
            ops.append(op)
            counts[kind] = counts.get(kind, 0) + 1
        if fault == "extent-past" and index == 0:
            ops.append(operation(ZERO, 0, None, blocks, 1))
        info = f_varint(1, len(image)) + f_bytes(2, hashlib.sha256(image).digest())
        body = f_bytes(1, name.encode())
        body += f_varint(2, 0)  # run_postinstall
        body += f_bytes(4, b"ext4")  # filesystem_type
        body += f_bytes(7, info)
        for op in ops:
            body += f_bytes(8, op)
        body += f_bytes(17, b"1700000000")  # version
        partitions.append(body)

    # The payload's own signature goes after the blobs, as the signing tools put it.
    signature = f_bytes(1, f_varint(1, 2) + f_bytes(2, bytes(range(256))))
    manifest = f_varint(3, BLOCK)
    manifest += f_varint(4, len(blobs)) + f_varint(5, len(signature))
    manifest += f_varint(12, 0)
    for body in partitions:
        manifest += f_bytes(13, body)
    manifest += f_varint(14, 1700000000)  # max_timestamp
    manifest += f_bytes(18, b"2024-01-05")  # security_patch_level
    manifest += f_fixed64(1000, 0x0102030405060708)
    manifest += f_fixed32(1001, 0x0A0B0C0D)
    manifest += f_group(1002, f_varint(1, 7) + f_group(3, f_bytes(2, b"inner")))

    metadata_signature = f_bytes(1, f_bytes(2, b"\x5a" * 267))
    magic = b"CrAX" if fault == "bad-magic" else b"CrAU"
    version = 1 if fault == "version-1" else 2
    manifest_size = len(manifest)
    total = 24 + len(manifest) + len(metadata_signature) + len(blobs) + len(signature)
    if fault == "manifest-past":
        manifest_size = total
    header = magic + struct.pack(">QQI", version, manifest_size, len(metadata_signature))
    with open(out, "wb") as f:
        f.write(header + manifest + metadata_signature + bytes(blobs) + signature)
    for kind in sorted(counts):
        print(NAMES[kind], counts[kind])


if __name__ == "__main__":
    main(sys.argv)
