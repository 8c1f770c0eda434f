#!/usr/bin/python3
# Writes the seed corpora of PresentationLibraryFileFuzz and PresentationImportFuzz (fuzz/corpus/...): library
# files, cached pictures, presentation files in the engine's layout and archives of them.
import io
import os
import struct
import sys
import zipfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def string(text):
    data = text.encode()
    return struct.pack('<i', len(data)) + data


def embedded(data):
    return struct.pack('<Q', len(data)) + data


def raster_rgb8(width, height):
    stride = (width * 3 + 3) // 4 * 4
    rows = b''.join(bytes((10 + 40 * y + x // 3) % 256 for x in range(width * 3)) + b'\0' * (stride - width * 3)
                    for y in range(height))
    return struct.pack('<iiii', 6, width, height, 1) + rows


def presentation(version, title, preview=b'', files=1):
    header = struct.pack('<HI', version, 1234) + string(title) + string('Ada') + string('2026-12-29T10:00:00Z') + \
        string('About ' + title)
    body = struct.pack('<i', 2) + string('anatomy') + string('teaching')
    body += embedded(preview)
    body += struct.pack('<i', 1) + string('Heart') + string('abc123') + string('')
    body += struct.pack('<i', files)
    for i in range(files):
        body += string('slide%d.png' % i) + struct.pack('<i', 0) + embedded(b'q' * 64)
    body += struct.pack('<i', 0)  # narrations
    if (version & 0x7fff) >= 3:
        body += struct.pack('<i', 0)  # learning modules
        body += struct.pack('<i', 0)  # order
    return header + body


def png(width, height):
    raw = b''.join(b'\0' + bytes((x * 40 + y * 7) % 256 for x in range(width * 3)) for y in range(height))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) + \
        chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')


def archive(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w') as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name), data)
    return out.getvalue()


def write(corpus, name, data):
    folder = os.path.join(here, 'corpus', corpus)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


import base64
thumb = base64.b64encode(png(3, 2)).decode()
write('PresentationLibraryFile', 'library', b'\0' + (
    '{"Folders":["Anatomy","Anatomy/Heart"],"Presentations":[{"FileName":"Heart.tsp","ParentPath":"",'
    '"Thumbnail":"%s"},{"FileName":"Valve.tsp","ParentPath":"Anatomy\\\\Heart","Thumbnail":""}],"Version":"2.0"}'
    % thumb).encode())
write('PresentationLibraryFile', 'version-1', b'\0{"Version":"1.0","Folders":["A"],"Presentations":[{"FileName":"a.tsp","ParentPath":"A"}]}')
write('PresentationLibraryFile', 'first-build', b'\0{\n   "Presentations" : null,\n   "Version" : "2.0"\n}\n')
write('PresentationLibraryFile', 'no-version', b'\0{"Presentations":[{"FileName":"x"}]}')
write('PresentationLibraryFile', 'hostile-names', b'\0{"Version":"2.0","Folders":["../..","/abs","a/./b/"],"Presentations":[{"FileName":"../x","ParentPath":"/etc"}]}')
write('PresentationLibraryFile', 'picture', b'\1' + png(5, 4))
write('PresentationLibraryFile', 'picture-cut', b'\1' + png(5, 4)[:40])

plain = presentation(5, 'Talk', raster_rgb8(4, 3))
write('PresentationImport', 'plain', b'\0' + plain)
write('PresentationImport', 'version-4', b'\0' + presentation(4, 'Old', raster_rgb8(2, 2), 2))
write('PresentationImport', 'version-2', b'\0' + presentation(2, 'Older'))
write('PresentationImport', 'flagged-enciphered', b'\0' + presentation(5 | 0x8000, 'Locked', raster_rgb8(2, 2)))
write('PresentationImport', 'header-only', b'\0' + plain[:40])
write('PresentationImport', 'archive', b'\1' + archive([('Talk.tsp', plain), ('sub/Deep.tsp', plain),
                                                        ('notes.txt', b'hello'), ('Torso.tsj', b'no project')]))
write('PresentationImport', 'archive-two', b'\1' + archive([('A.tsp', plain), ('B.tsp', presentation(4, 'B'))]))
write('PresentationImport', 'archive-escape', b'\1' + archive([('../Escape.tsp', plain)]))
