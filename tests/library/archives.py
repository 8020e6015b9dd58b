#!/usr/bin/env python3
"""Builds the ZIP archives the install tests serve through /__test/archive.

    archives.py plugin OUT --bundle B --version V [--formats lv2,vst3] [--top DIR]
                           [--extra-files N --extra-bytes BYTES]
    archives.py layout OUT --bundle B --kind {none,deep,macosx,file}
    archives.py hostile OUT --bundle B --outside DIR --kind {dotdot,absolute,
                           symlink-write,bundle-symlink,top-symlink,loop,bomb,fifo,
                           device,name-not-utf8,name-only-dots,unlisted-entry,link-out,
                           link-inside}
                           [--bomb-bytes N] [--loop-files N]

"plugin" writes a well-formed plug-in archive like the services' own, optionally padded with
incompressible files so that downloading, unpacking and placing it take measurable time.
"layout" writes archives whose bundles are missing or where an installer must not look.
"hostile" writes archives whose entries try to land outside the folder they are unpacked in
(--outside is the folder they aim at), to expand far beyond their size, or to put into a
bundle what would hang or mislead its readers (a FIFO, a link out of the bundle); "link-inside"
is the harmless kind of link a bundle may hold.
"""

import argparse
import io
import random
import stat
import sys
import tarfile
import zipfile

SYMLINK_ATTR = (stat.S_IFLNK | 0o777) << 16
DIR_ATTR = (stat.S_IFDIR | 0o755) << 16 | 0x10
FILE_ATTR = (stat.S_IFREG | 0o644) << 16


def info_plist(title, version):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
            '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
            '<plist version="1.0">\n<dict>\n'
            f'\t<key>CFBundleName</key>\n\t<string>{title}</string>\n'
            f'\t<key>CFBundleShortVersionString</key>\n\t<string>{version}</string>\n'
            f'\t<key>CFBundleVersion</key>\n\t<string>{version}</string>\n'
            '</dict>\n</plist>\n')


def add_dir(zf, name):
    entry = zipfile.ZipInfo(name.rstrip("/") + "/")
    entry.external_attr = DIR_ATTR
    zf.writestr(entry, b"")


def add_file(zf, name, data, compress=True):
    entry = zipfile.ZipInfo(name)
    entry.external_attr = FILE_ATTR
    entry.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
    zf.writestr(entry, data)


def add_symlink(zf, name, target):
    entry = zipfile.ZipInfo(name)
    entry.create_system = 3   # Unix, so that unpackers read the mode bits
    entry.external_attr = SYMLINK_ATTR
    zf.writestr(entry, target)


def add_bundle(zf, prefix, bundle, fmt, version, extra_files=0, extra_bytes=0, rng=None):
    root = f"{prefix}{bundle}.{fmt}/"
    add_dir(zf, root)
    add_dir(zf, root + "Contents/")
    add_file(zf, root + "Contents/Info.plist", info_plist(bundle, version))
    if fmt == "lv2":
        add_file(zf, root + "manifest.ttl", f"# {bundle} {version}\n")
        add_file(zf, root + "plugin.so", b"\x7fELF" + f"{bundle} {version} lv2".encode())
    else:
        add_dir(zf, root + "Contents/x86_64-linux/")
        add_file(zf, root + f"Contents/x86_64-linux/{bundle}.so", b"\x7fELF" + f"{bundle} {version} vst3".encode())
    if extra_files:
        add_dir(zf, root + "Resources/")
        for i in range(extra_files):
            # Random bytes do not compress, so the archive is as large as what it unpacks to.
            add_file(zf, root + f"Resources/sample-{i:04d}.bin", rng.randbytes(extra_bytes), compress=False)


def plugin(args):
    rng = random.Random(f"{args.bundle}-{args.version}")
    prefix = args.top.rstrip("/") + "/" if args.top else ""
    with zipfile.ZipFile(args.out, "w") as zf:
        if prefix:
            add_dir(zf, prefix)
        for fmt in args.formats.split(","):
            add_bundle(zf, prefix, args.bundle, fmt, args.version, args.extra_files, args.extra_bytes, rng)
        add_file(zf, prefix + "README.txt", f"{args.bundle} {args.version}\n")


def layout(args):
    b = args.bundle
    with zipfile.ZipFile(args.out, "w") as zf:
        if args.kind == "none":
            add_bundle(zf, "", "Someone Else", "lv2", "1.0.0")
            add_file(zf, "README.txt", "nothing of ours here\n")
        elif args.kind == "deep":
            add_dir(zf, "Pack/")
            add_dir(zf, "Pack/Linux/")
            add_bundle(zf, "Pack/Linux/", b, "lv2", "9.0.0")
            add_bundle(zf, "Pack/Linux/", b, "vst3", "9.0.0")
        elif args.kind == "macosx":
            add_dir(zf, "__MACOSX/")
            add_bundle(zf, "__MACOSX/", b, "lv2", "9.0.0")
            add_bundle(zf, "__MACOSX/", b, "vst3", "9.0.0")
        elif args.kind == "file":
            # Files named like bundles are not bundles.
            add_file(zf, f"{b}.lv2", b"not a folder\n")
            add_file(zf, f"{b}.vst3", b"not a folder\n")


def climb(outside):
    # Enough "../" to reach the root from any work folder, then down to the target.
    return "../" * 40 + outside.strip("/") + "/"


def special_files(args):
    # ZIP has no FIFOs or devices (unpackers make them plain files), but a tar is read whatever
    # the download is called, so a plug-in archive may hold them; and names that are no UTF-8.
    b = args.bundle
    # surrogateescape: a name may carry bytes that are no UTF-8 ("name-not-utf8").
    with tarfile.open(args.out, "w", format=tarfile.GNU_FORMAT, errors="surrogateescape") as tf:
        def add(name, kind, data=b"", mode=0o644, **extra):
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.size = kind, mode, len(data)
            for key, value in extra.items():
                setattr(info, key, value)
            tf.addfile(info, io.BytesIO(data) if data else None)
        add(f"{b}.lv2", tarfile.DIRTYPE, mode=0o755)
        add(f"{b}.lv2/manifest.ttl", tarfile.REGTYPE, f"# {b}\n".encode())
        add(f"{b}.lv2/plugin.so", tarfile.REGTYPE, b"\x7fELF" + b.encode())
        if args.kind == "fifo":
            add(f"{b}.lv2/Info.plist", tarfile.FIFOTYPE)
        elif args.kind == "name-not-utf8":
            add(f"{b}.lv2/Info\udcff.plist", tarfile.REGTYPE, b"<plist/>\n")
        elif args.kind == "name-only-dots":
            add(f"{b}.lv2/.../Info.plist", tarfile.REGTYPE, b"<plist/>\n")
        else:
            add(f"{b}.lv2/Info.plist", tarfile.CHRTYPE, devmajor=1, devminor=5)


def hostile(args):
    b = args.bundle
    out = args.outside.rstrip("/")
    if args.kind in ("fifo", "device", "name-not-utf8", "name-only-dots"):
        return special_files(args)
    with zipfile.ZipFile(args.out, "w") as zf:
        if args.kind == "dotdot":
            add_file(zf, climb(out) + "dotdot.txt", b"escaped\n")
            add_file(zf, f"{b}.lv2/../../../dotdot-near.txt", b"escaped\n")
            add_file(zf, climb(out) + f"{b}.lv2/manifest.ttl", b"# escaped bundle\n")
        elif args.kind == "absolute":
            add_file(zf, out + "/absolute.txt", b"escaped\n")
            add_bundle(zf, out + "/", b, "lv2", "9.0.0")
        elif args.kind == "symlink-write":
            # The link is unpacked first; the file after it would land in --outside if an
            # unpacker followed the link.
            add_symlink(zf, f"{b}.lv2", out)
            add_file(zf, f"{b}.lv2/manifest.ttl", b"# written through a link\n")
            add_symlink(zf, "escape", out)
            add_file(zf, "escape/through.txt", b"escaped\n")
        elif args.kind == "bundle-symlink":
            add_symlink(zf, f"{b}.lv2", "/usr/lib")
            add_symlink(zf, f"{b}.vst3", out)
        elif args.kind == "top-symlink":
            # --outside holds real bundles (the test makes them); a folder-level link to it
            # would make them look like the archive's.
            add_symlink(zf, "Pack", out)
        elif args.kind == "loop":
            # Links back to their own folder, then enough small files that unpacking takes a
            # while: anything walking the folder meanwhile must not follow the links round.
            add_symlink(zf, "a", ".")
            add_symlink(zf, "b", ".")
            add_dir(zf, "Pack/")
            for i in range(args.loop_files):
                add_file(zf, f"Pack/file-{i:05d}.txt", b"x" * 100)
        elif args.kind == "bomb":
            add_bundle(zf, "", b, "lv2", "9.0.0")
            entry = zipfile.ZipInfo(f"{b}.lv2/zeros.bin")
            entry.external_attr = FILE_ATTR
            entry.compress_type = zipfile.ZIP_DEFLATED
            with zf.open(entry, "w", force_zip64=True) as f:
                block = bytes(1 << 20)
                for _ in range(args.bomb_bytes >> 20):
                    f.write(block)
            add_bundle(zf, "", b, "vst3", "9.0.0")
        elif args.kind == "unlisted-entry":
            add_bundle(zf, "", b, "lv2", "9.0.0")
            add_bundle(zf, "", b, "vst3", "9.0.0")
            add_file(zf, f"{b}.lv2/unlisted.txt", b"in a local header, not in the central directory\n")
        elif args.kind in ("link-out", "link-inside"):
            add_bundle(zf, "", b, "lv2", "9.0.0")
            add_bundle(zf, "", b, "vst3", "9.0.0")
            target = "/dev/zero" if args.kind == "link-out" else "../Contents/Info.plist"
            add_dir(zf, f"{b}.vst3/Resources/")
            add_symlink(zf, f"{b}.vst3/Resources/Info.plist", target)
            if args.kind == "link-out":
                add_symlink(zf, f"{b}.lv2/Contents/up", "../../elsewhere")
    if args.kind == "unlisted-entry":
        unlist(args.out, f"{b}.lv2/unlisted.txt")


def unlist(path, name):
    """Drops `name`'s record from the central directory, leaving its local header and data: a
    reader of the local headers alone then sees an entry that one of the central directory
    does not (an archive without a comment)."""
    import struct
    with open(path, "rb") as f:
        data = f.read()
    eocd = len(data) - 22
    assert data[eocd:eocd + 4] == b"PK\x05\x06"
    disk, cd_disk, here, total, size, offset, comment = struct.unpack("<HHHHIIH", data[eocd + 4:eocd + 22])
    records, at = [], offset
    for _ in range(total):
        n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
        length = 46 + n + m + k
        if data[at + 46:at + 46 + n].decode() != name:
            records.append(data[at:at + length])
        at += length
    assert len(records) == total - 1
    directory = b"".join(records)
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", disk, cd_disk, total - 1, total - 1, len(directory), offset, 0)
    with open(path, "wb") as f:
        f.write(data[:offset] + directory + end)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)

    p = sub.add_parser("plugin")
    p.add_argument("out")
    p.add_argument("--bundle", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--formats", default="lv2,vst3")
    p.add_argument("--top", default="")
    p.add_argument("--extra-files", type=int, default=0)
    p.add_argument("--extra-bytes", type=int, default=0)

    l = sub.add_parser("layout")
    l.add_argument("out")
    l.add_argument("--bundle", required=True)
    l.add_argument("--kind", required=True, choices=["none", "deep", "macosx", "file"])

    h = sub.add_parser("hostile")
    h.add_argument("out")
    h.add_argument("--bundle", required=True)
    h.add_argument("--outside", required=True)
    h.add_argument("--kind", required=True,
                   choices=["dotdot", "absolute", "symlink-write", "bundle-symlink", "top-symlink", "loop", "bomb",
                            "fifo", "device", "name-not-utf8", "name-only-dots", "unlisted-entry", "link-out", "link-inside"])
    h.add_argument("--bomb-bytes", type=int, default=256 << 20)
    h.add_argument("--loop-files", type=int, default=5000)

    args = parser.parse_args()
    {"plugin": plugin, "layout": layout, "hostile": hostile}[args.what](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
