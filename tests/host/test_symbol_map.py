#!/usr/bin/python3
"""The Windows symbol map (host/symbol_map.py) and the PE backend's use of
it for crash locations, on maps in the form lld-link writes with /map."""

import hashlib
import os
import tempfile
import unittest

from host import symbol_map
from host.backends import pe

# What lld-link writes for a DLL of four functions (two of them file-local)
# and one variable, at the preferred base 0x10000000.
MAP = """ a

 Timestamp is 00000000 (Repro mode)

 Preferred load address is 0000000010000000

 Start         Length     Name                   Class
 0001:00000000 0000004eH .text                   CODE
 0002:00000000 00000004H .data                   DATA

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:00000000       _Exported                  0000000010001000     a.obj
 0001:00000040       ?Global@@YAHH@Z            0000000010001040     a.obj
 0002:00000000       ?iCount@@3HA               0000000010003000     a.obj

 entry point at         0000:00000000

 Static symbols

 0001:00000020       ?Hidden@?A0x5B3FF31B@@YAHPAH@Z 0000000010001020     a.obj
 0001:00000030       ?StaticOne@@YAHPAH@Z       0000000010001030     a.obj
"""


class Names(unittest.TestCase):
    """The function at an address, from the map's code symbols."""

    def test_cases(self):
        symbols = symbol_map.parse(MAP)
        cases = [
            (0x1000, 'Exported'),                              # a C name, without its i386 underscore
            (0x1012, 'Exported+0x12'),
            (0x1020, '?Hidden@?A0x5B3FF31B@@YAHPAH@Z'),        # a static one, in no export
            (0x1034, '?StaticOne@@YAHPAH@Z+0x4'),
            (0x104d, '?Global@@YAHH@Z+0xd'),                   # the last byte of the code
            (0x104e, None),                                    # past the code
            (0x3000, None),                                    # data
            (0x0fff, None),                                    # before the code
        ]
        for offset, expected in cases:
            with self.subTest(offset=hex(offset)):
                self.assertEqual(symbol_map.name_at(symbols, offset), expected)

    def test_no_base(self):
        self.assertIsNone(symbol_map.parse(MAP.replace('Preferred load address', 'Load address')))


class CrashLocations(unittest.TestCase):
    """The PE backend names a crash in the DLL from the DLL's own map, and
    keeps the nearest export, marked, without one."""

    def fault(self, image='a.dll'):
        return [{'record': 'call', 'crashed': True,
                 'fault': {'function': '_Exported+0x22', 'image': image, 'reason': 'access violation',
                           'offset': 0x1022, 'nearest_export': True}}]

    def test_cases(self):
        dll_bytes = b'MZ the DLL'
        digest = hashlib.sha256(dll_bytes).hexdigest()
        named = {'function': '?Hidden@?A0x5B3FF31B@@YAHPAH@Z+0x2'}
        kept = {'function': '_Exported+0x22', 'nearest_export': True}
        cases = [
            ('its own map', 'sha256 %s a.dll\n' % digest + MAP, 'a.dll', named),
            ('the name in another case', 'sha256 %s a.dll\n' % digest + MAP, 'A.DLL', named),
            ('no map', None, 'a.dll', kept),
            ('a map of another build', 'sha256 %s a.dll\n' % ('0' * 64) + MAP, 'a.dll', kept),
            ('a map without its digest', MAP, 'a.dll', kept),
            ('a fault in another image', 'sha256 %s a.dll\n' % digest + MAP, 'ucrtbase.dll', kept),
        ]
        for name, text, image, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                dll = os.path.join(d, 'a.dll')
                with open(dll, 'wb') as f:
                    f.write(dll_bytes)
                if text is not None:
                    with open(symbol_map.path_for(dll), 'w') as f:
                        f.write(text)
                fault = pe.name_faults(self.fault(image), dll)[0]['fault']
                self.assertEqual({k: fault.get(k) for k in expected}, expected)
                self.assertEqual('nearest_export' in fault, 'nearest_export' in expected)


if __name__ == '__main__':
    unittest.main()
