# Checks a zip's records against each other, as a strict reader would:
# each central directory entry against its local header (the same flags,
# method, CRC, sizes and name; with the data-descriptor flag, the sizes and
# CRC in the descriptor after the data instead), ZIP64 extra fields and the
# ZIP64 end records only where a value does not fit in 32 bits, and the
# locator pointing at the ZIP64 end record.
#
#   python3 zipcheck.py ZIP     prints each fault; status 1 if there is one
import struct
import sys

MAX32 = 0xFFFFFFFF


def extras(data):
    fields = {}
    at = 0
    while at + 4 <= len(data):
        kind, size = struct.unpack_from('<HH', data, at)
        fields[kind] = data[at + 4:at + 4 + size]
        at += 4 + size
    return fields


def main(path):
    faults = []
    with open(path, 'rb') as f:
        f.seek(0, 2)
        length = f.tell()
        f.seek(max(0, length - 65557))
        tail = f.read()
        end = tail.rfind(b'PK\x05\x06')
        if end < 0:
            print(f'{path}: no end of central directory')
            return 1
        (_, _, _, count, total, cdsize, cdoffset, _) = struct.unpack_from('<IHHHHIIH', tail, end)
        locator = tail.rfind(b'PK\x06\x07', 0, end)
        needs64 = count == 0xFFFF or cdsize == MAX32 or cdoffset == MAX32
        if locator >= 0 and locator == end - 20:
            (_, _, end64, _) = struct.unpack_from('<IIQI', tail, locator)
            f.seek(end64)
            record = f.read(56)
            if record[:4] != b'PK\x06\x06':
                faults.append('the ZIP64 end locator points at no ZIP64 end record')
            else:
                (_, _, _, _, _, _, count, total, cdsize, cdoffset) = struct.unpack('<IQHHIIQQQQ', record)
                if not needs64:
                    faults.append('ZIP64 end records where every value fits in 32 bits')
        elif needs64:
            faults.append('a value needs ZIP64 end records, and there are none')
        f.seek(cdoffset)
        central = f.read(cdsize)
        at = 0
        for _ in range(count):
            if central[at:at + 4] != b'PK\x01\x02':
                faults.append(f'central directory entry at {at} has no signature')
                break
            (_, made, needed, flags, method, _, _, crc, csize, usize, namelength, extralength, commentlength,
             _, _, _, offset) = struct.unpack_from('<IHHHHHHIIIHHHHHII', central, at)
            name = central[at + 46:at + 46 + namelength]
            fields = extras(central[at + 46 + namelength:at + 46 + namelength + extralength])
            at += 46 + namelength + extralength + commentlength
            shown = name.decode('utf-8', 'replace')
            zip64 = fields.get(1, b'')
            values = []
            for value in (usize, csize, offset):
                if value == MAX32:
                    values.append(struct.unpack_from('<Q', zip64, 8 * len(values))[0])
            taken = iter(values)
            usize = next(taken) if usize == MAX32 else usize
            csize = next(taken) if csize == MAX32 else csize
            offset = next(taken) if offset == MAX32 else offset
            if zip64 and max(usize, csize, offset) < MAX32:
                faults.append(f'{shown}: a ZIP64 extra field in the central directory, with no value that needs it')
            f.seek(offset)
            local = f.read(30)
            if local[:4] != b'PK\x03\x04':
                faults.append(f'{shown}: no local header at {offset}')
                continue
            (_, lneeded, lflags, lmethod, _, _, lcrc, lcsize, lusize, lnamelength,
             lextralength) = struct.unpack('<IHHHHHIIIHH', local)
            lname = f.read(lnamelength)
            lfields = extras(f.read(lextralength))
            if (lflags, lmethod, lname) != (flags, method, name):
                faults.append(f'{shown}: flags, method or name differ: local {lflags:#x} {lmethod} {lname!r}, '
                              f'central {flags:#x} {method} {name!r}')
            if lneeded != needed:
                faults.append(f'{shown}: version needed {lneeded} in the local header, {needed} in the central')
            if 1 in lfields:
                lusize, lcsize = struct.unpack_from('<QQ', lfields[1], 0) if lusize == MAX32 else (lusize, lcsize)
            if flags & 8:
                f.seek(offset + 30 + lnamelength + lextralength + csize)
                descriptor = f.read(24)
                if descriptor[:4] == b'PK\x07\x08':
                    descriptor = descriptor[4:]
                if 1 in lfields:
                    dcrc, dcsize, dusize = struct.unpack_from('<IQQ', descriptor)
                else:
                    dcrc, dcsize, dusize = struct.unpack_from('<III', descriptor)
                if (dcrc, dcsize, dusize) != (crc, csize, usize):
                    faults.append(f'{shown}: the data descriptor differs from the central directory')
            elif (lcrc, lcsize, lusize) != (crc, csize, usize):
                faults.append(f'{shown}: CRC or sizes differ: local {lcrc:#x} {lcsize} {lusize}, '
                              f'central {crc:#x} {csize} {usize}')
            if 1 in lfields and usize < MAX32 and csize < MAX32:
                faults.append(f'{shown}: a ZIP64 extra field in the local header, with sizes that fit in 32 bits')
    for fault in faults:
        print(f'{path}: {fault}')
    return 1 if faults else 0


sys.exit(main(sys.argv[1]))
