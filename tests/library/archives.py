#!/usr/bin/env python3
"""Builds the ZIP archives the install tests serve through /__test/archive.

    archives.py plugin OUT --bundle B --version V [--formats lv2,vst3] [--top DIR]
                           [--extra-files N --extra-bytes BYTES] [--preset NAME] [--tar-gz]
    archives.py layout OUT --bundle B --kind {none,deep,macosx,file}
    archives.py hostile OUT --bundle B --outside DIR --kind {dotdot,absolute,
                           symlink-write,bundle-symlink,top-symlink,loop,bomb,fifo,
                           device,name-not-utf8,name-only-dots,unlisted-entry,link-out,
                           link-inside,link-absolute,link-chain,zip-name-not-utf8,
                           lzma-dictionary,decoy-directory,junk-after-entry}
                           [--bomb-bytes N] [--loop-files N]

"plugin" writes a well-formed plug-in archive like the services' own, optionally padded with
incompressible files so that downloading, unpacking and placing it take measurable time, with a
preset of the given name in the VST3 bundle, and as a gzipped tar (pax names) instead of a zip.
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
import struct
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


def add_bundle(zf, prefix, bundle, fmt, version, extra_files=0, extra_bytes=0, rng=None, preset=""):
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
        if preset:
            add_dir(zf, root + "Presets/")
            add_file(zf, root + f"Presets/{preset}.vstpreset", f"{preset} {version}\n".encode())
    if extra_files:
        add_dir(zf, root + "Resources/")
        for i in range(extra_files):
            # Random bytes do not compress, so the archive is as large as what it unpacks to.
            add_file(zf, root + f"Resources/sample-{i:04d}.bin", rng.randbytes(extra_bytes), compress=False)


def plugin(args):
    rng = random.Random(f"{args.bundle}-{args.version}")
    prefix = args.top.rstrip("/") + "/" if args.top else ""
    out = io.BytesIO() if args.tar_gz else args.out
    with zipfile.ZipFile(out, "w") as zf:
        if prefix:
            add_dir(zf, prefix)
        for fmt in args.formats.split(","):
            add_bundle(zf, prefix, args.bundle, fmt, args.version, args.extra_files, args.extra_bytes, rng, args.preset)
        add_file(zf, prefix + "README.txt", f"{args.bundle} {args.version}\n")
    if args.tar_gz:
        zip_to_tar_gz(out, args.out)


def zip_to_tar_gz(zip_bytes, path):
    """The zip's entries, in order and with their modes, as a gzipped pax tar: names beyond ASCII
    go into pax headers as UTF-8."""
    with zipfile.ZipFile(zip_bytes) as zf, tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as tf:
        for entry in zf.infolist():
            info = tarfile.TarInfo(entry.filename.rstrip("/"))
            info.mode = (entry.external_attr >> 16) & 0o777
            if entry.is_dir():
                info.type = tarfile.DIRTYPE
                tf.addfile(info)
            else:
                data = zf.read(entry)
                info.size = len(data)
                tf.addfile(info, io.BytesIO(data))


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
    if args.kind == "decoy-directory":
        return decoy_directory(args)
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
        elif args.kind == "link-absolute":
            # Alone: no climbing link beside it that would be refused anyway.
            add_bundle(zf, "", b, "lv2", "9.0.0")
            add_bundle(zf, "", b, "vst3", "9.0.0")
            add_symlink(zf, f"{b}.vst3/Contents/Resources", out)
        elif args.kind == "link-chain":
            # Each link's text stays inside the bundle; followed as the kernel follows them, "up"
            # is the plug-in folder, "home" the user's home and "secret" a file in it.
            add_bundle(zf, "", b, "lv2", "9.0.0")
            add_bundle(zf, "", b, "vst3", "9.0.0")
            add_symlink(zf, f"{b}.vst3/here", ".")
            add_symlink(zf, f"{b}.vst3/up", "here/..")
            add_symlink(zf, f"{b}.vst3/home", "up/..")
            add_dir(zf, f"{b}.vst3/Contents/Resources/")
            add_symlink(zf, f"{b}.vst3/Contents/Resources/secret", "../../home/secret.txt")
        elif args.kind in ("zip-name-not-utf8", "lzma-dictionary"):
            # The layout of special_files's, in a zip: the last entry is the bad one.
            add_dir(zf, f"{b}.lv2/")
            add_file(zf, f"{b}.lv2/manifest.ttl", f"# {b}\n".encode())
            add_file(zf, f"{b}.lv2/plugin.so", b"\x7fELF" + b.encode())
            entry = zipfile.ZipInfo(f"{b}.lv2/Info_.plist" if args.kind == "zip-name-not-utf8" else f"{b}.lv2/Info.plist")
            entry.external_attr = FILE_ATTR
            if args.kind == "lzma-dictionary":
                entry.compress_type = zipfile.ZIP_LZMA
            zf.writestr(entry, b"<plist/>\n" * 100)
        elif args.kind == "junk-after-entry":
            add_dir(zf, f"{b}.lv2/")
            add_file(zf, f"{b}.lv2/manifest.ttl", f"# {b}\n".encode())
    if args.kind == "unlisted-entry":
        unlist(args.out, f"{b}.lv2/unlisted.txt")
    elif args.kind == "zip-name-not-utf8":
        # Flagged as UTF-8 (bit 11), with a byte that no UTF-8 holds.
        patch_entry(args.out, f"{b}.lv2/Info_.plist", new_name=f"{b}.lv2/Info\xff.plist".encode("latin-1"), flags=0x800)
    elif args.kind == "lzma-dictionary":
        # The LZMA properties name a dictionary of 4 GiB, which liblzma allocates before a byte
        # is decoded.
        patch_entry(args.out, f"{b}.lv2/Info.plist", dictionary=0xFFFFFFFF)
    elif args.kind == "junk-after-entry":
        # The central directory gives way to 16 MiB without a header in them.
        with open(args.out, "rb") as f:
            data = f.read()
        with open(args.out, "wb") as f:
            f.write(data[:directory_offset(data)] + b"x" * (16 << 20))


def directory_offset(data):
    eocd = len(data) - 22
    assert data[eocd:eocd + 4] == b"PK\x05\x06"
    return struct.unpack("<I", data[eocd + 16:eocd + 20])[0]


def patch_entry(path, name, new_name=None, flags=0, dictionary=None):
    """Changes one entry in place, in its local header and its central directory record alike:
    its name (to bytes of the same length), more flag bits, or the dictionary size its LZMA
    properties name."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = directory_offset(data)
    while data[at:at + 4] == b"PK\x01\x02":
        n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
        if data[at + 46:at + 46 + n] == name.encode():
            local = struct.unpack("<I", data[at + 42:at + 46])[0]
            ln, lm = struct.unpack("<HH", data[local + 26:local + 30])
            if new_name is not None:
                assert len(new_name) == n == ln
                data[at + 46:at + 46 + n] = new_name
                data[local + 30:local + 30 + ln] = new_name
            data[at + 8:at + 10] = struct.pack("<H", struct.unpack("<H", data[at + 8:at + 10])[0] | flags)
            data[local + 6:local + 8] = struct.pack("<H", struct.unpack("<H", data[local + 6:local + 8])[0] | flags)
            if dictionary is not None:
                props = local + 30 + ln + lm + 4   # after the LZMA version and the properties' size
                data[props + 1:props + 5] = struct.pack("<I", dictionary)
            with open(path, "wb") as f:
                f.write(data)
            return
        at += 46 + n + m + k
    raise AssertionError(f"no entry {name}")


def decoy_directory(args):
    """Two sets of the same entries, the same names and sizes, their files' bytes apart: the
    first set's local headers, then one central directory record (where a reader of local headers
    stops), then the second set, which the real central directory lists."""
    b = args.bundle

    def archive(version):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as zf:
            add_bundle(zf, "", b, "lv2", version)
            add_bundle(zf, "", b, "vst3", version)
        return out.getvalue()

    first, second = archive("9.0.0"), archive("9.0.1")
    directory = directory_offset(first)
    record = 46 + sum(struct.unpack("<HHH", first[directory + 28:directory + 34]))
    head = first[:directory + record]
    shift = len(head)

    data = bytearray(second)
    at = directory_offset(data)
    eocd = len(data) - 22
    while data[at:at + 4] == b"PK\x01\x02":
        n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
        data[at + 42:at + 46] = struct.pack("<I", struct.unpack("<I", data[at + 42:at + 46])[0] + shift)
        at += 46 + n + m + k
    data[eocd + 16:eocd + 20] = struct.pack("<I", directory_offset(data) + shift)
    with open(args.out, "wb") as f:
        f.write(head + bytes(data))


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
    p.add_argument("--preset", default="")
    p.add_argument("--tar-gz", action="store_true")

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
                            "fifo", "device", "name-not-utf8", "name-only-dots", "unlisted-entry", "link-out", "link-inside",
                            "link-absolute", "link-chain", "zip-name-not-utf8", "lzma-dictionary", "decoy-directory",
                            "junk-after-entry"])
    h.add_argument("--bomb-bytes", type=int, default=256 << 20)
    h.add_argument("--loop-files", type=int, default=5000)

    args = parser.parse_args()
    {"plugin": plugin, "layout": layout, "hostile": hostile}[args.what](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
