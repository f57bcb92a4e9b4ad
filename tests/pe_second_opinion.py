#!/usr/bin/python3
"""pe_second_opinion.py FILE: what pefile (Debian's python3-pefile), a reader
written apart from this project, makes of a 32-bit Windows program file.

The PE layer's tests compare these lines with what their own reader says of
the same file. One fact per line, numbers in hexadecimal:

  image SIZE_OF_IMAGE SIZE_OF_INITIALIZED_DATA
  checksum STORED COMPUTED VALID
  section NAME RVA VIRTUAL_SIZE RAW_OFFSET RAW_SIZE CHARACTERISTICS
  directory INDEX RVA SIZE                      (those not empty)
  resource TYPE NAME LANGUAGE SIZE CODE_PAGE FNV1A64
  relocation RVA TYPE
  warning TEXT                                  (what pefile found odd)

TYPE and NAME are "#ID" or the name. FNV1A64 is the 64-bit FNV-1a hash of
the resource's bytes. Exits 2 when pefile is missing.
"""
import sys

try:
    import pefile
except ImportError:
    sys.stderr.write("python3-pefile is missing: apt-get install python3-pefile\n")
    sys.exit(2)


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def key(entry):
    return str(entry.name) if entry.name is not None else "#%d" % entry.id


def main():
    pe = pefile.PE(sys.argv[1])
    out = []
    opt = pe.OPTIONAL_HEADER
    out.append("image %X %X" % (opt.SizeOfImage, opt.SizeOfInitializedData))
    out.append("checksum %X %X %d" % (opt.CheckSum, pe.generate_checksum(), pe.verify_checksum()))
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode("latin-1")
        out.append("section %s %X %X %X %X %X" % (name, s.VirtualAddress, s.Misc_VirtualSize,
                                                 s.PointerToRawData, s.SizeOfRawData,
                                                 s.Characteristics))
    for i, d in enumerate(opt.DATA_DIRECTORY):
        if d.VirtualAddress or d.Size:
            out.append("directory %d %X %X" % (i, d.VirtualAddress, d.Size))
    data = pe.__data__
    for t in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None) and pe.DIRECTORY_ENTRY_RESOURCE.entries or []:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                offset = pe.get_offset_from_rva(d.OffsetToData)
                blob = data[offset:offset + d.Size]
                out.append("resource %s %s %X %X %X %016X" % (key(t), key(n), lang.id, d.Size,
                                                             d.CodePage, fnv1a64(blob)))
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for e in block.entries:
            if e.type != 0:
                out.append("relocation %X %X" % (e.rva, e.type))
    for w in pe.get_warnings():
        out.append("warning " + " ".join(w.split()))
    print("\n".join(out))


main()
