#!/usr/bin/python3
"""launcher_resources.py LAUNCHER [STUB]: what pefile (Debian's
python3-pefile), a reader written apart from this project, finds in a
launcher made by kitpack build. Prints one line per resource,

  TYPE NAME LANGUAGE SIZE SHA256 FILE_OFFSET

TYPE and NAME as "#ID" or the name, then "checksum VALID". With STUB, also
checks that every resource of the stub is in the launcher with the same
bytes, and fails (exit 1) when one is not. Exits 2 without pefile.
"""
import hashlib
import sys

try:
    import pefile
except ImportError:
    sys.stderr.write("python3-pefile is missing: apt-get install python3-pefile\n")
    sys.exit(2)


def key(entry):
    return str(entry.name) if entry.name is not None else "#%d" % entry.id


def resources(path):
    pe = pefile.PE(path)
    found = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                offset = pe.get_offset_from_rva(d.OffsetToData)
                blob = pe.__data__[offset:offset + d.Size]
                found[(key(t), key(n), lang.id)] = (d.Size, hashlib.sha256(blob).hexdigest(), offset)
    return pe, found


def main():
    pe, found = resources(sys.argv[1])
    for (t, n, lang), (size, digest, offset) in found.items():
        print("%s %s %X %d %s %d" % (t, n, lang, size, digest, offset))
    print("checksum %d" % pe.verify_checksum())
    if len(sys.argv) > 2:
        _, stub = resources(sys.argv[2])
        for k, (size, digest, _) in stub.items():
            if k not in found or found[k][:2] != (size, digest):
                sys.stderr.write("the stub's resource %s %s %X is not kept\n" % k)
                return 1
    return 0


sys.exit(main())
