"""pymodbus 3.0 (Debian python3-pymodbus) as an independent client of the target simulator.

It reads the test project's values at HR 100..123 and decodes them in the default order ABCD
(big-endian bytes, high word first), decodes the identity block at IR 0 (header and directory, as
MODBUS_IDENTITY.md lays it out), writes and reads back, and sees the exception replies.
Usage: pymodbus_client_test.py ZOLV_TARGET_SIM
"""
import sys
import unittest

try:
    from pymodbus.client import ModbusTcpClient
    from pymodbus.constants import Endian
    from pymodbus.payload import BinaryPayloadBuilder, BinaryPayloadDecoder
except ImportError:
    print("SKIP: pymodbus is not installed (Debian: python3-pymodbus)")
    sys.exit(77)

from simulator import Simulator

SIMULATOR = None
UNIT = 1


def decoder(registers):
    return BinaryPayloadDecoder.fromRegisters(registers, byteorder=Endian.Big,
                                              wordorder=Endian.Big)


class PymodbusClientTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator(SIMULATOR)
        self.client = ModbusTcpClient("127.0.0.1", port=self.sim.port, timeout=2)
        self.assertTrue(self.client.connect())

    def tearDown(self):
        self.client.close()
        self.assertEqual(self.sim.stop(), 0)

    def read(self, address, count, input_registers=False):
        read = (self.client.read_input_registers if input_registers
                else self.client.read_holding_registers)
        result = read(address, count, slave=UNIT)
        self.assertFalse(result.isError(), f"{address}+{count}: {result}")
        return result.registers

    def test_values_of_the_test_project(self):
        d = decoder(self.read(100, 24))
        self.assertLess(d.decode_32bit_int(), 10)  # Seconds, counting from 0
        self.assertEqual([d.decode_16bit_int() for _ in range(8)], [1, 2, 3, 4, 5, 6, 7, 8])
        self.assertEqual([d.decode_64bit_float() for _ in range(2)], [1.5, -2.25])
        self.assertEqual([d.decode_16bit_int() for _ in range(4)], [11, 12, 21, 22])
        self.assertEqual(d.decode_32bit_int(), 42)

    def test_identity_block(self):
        header = self.read(0, 82, input_registers=True)
        d = decoder(header)
        self.assertEqual(d.decode_string(4), b"ZALT")
        self.assertEqual(d.decode_16bit_uint(), 1)  # layout version
        header_length = d.decode_16bit_uint()
        self.assertEqual(header_length, 82)
        checksums = [d.decode_32bit_uint() for _ in range(4)]
        self.assertEqual(checksums, [0x9E3779B9, 0x2C1B3C6D, 0xD4E5F607, 0x5A17C0DE])
        name_length = d.decode_16bit_uint()
        d.skip_bytes(2)
        entries = d.decode_32bit_uint()
        directory_length = d.decode_32bit_uint()
        self.assertEqual(d.decode_string(name_length), b"TEST_ZOLVACCESSLIBRARY01")
        self.assertEqual(entries, 5)
        self.assertEqual(directory_length, 98)

        directory = self.read(header_length, directory_length, input_registers=True)
        found = []
        at = 0
        for _ in range(entries):
            length = directory[at]
            e = decoder(directory[at:at + length])
            e.skip_bytes(2)
            kind, element, string_length, area, address, order, name_bytes = (
                e.decode_16bit_uint() for _ in range(7))
            bounds = [e.decode_32bit_int() for _ in range(4)]
            name = e.decode_string(name_bytes).decode("ascii")
            found.append((name, kind, element, area, address, order, bounds))
            at += length
        self.assertEqual(at, directory_length)
        # Kinds: 0 VAR, 1 array, 2 matrix, 3 PARAM; types: 1 INT, 2 DINT, 4 LREAL; area 4 HR.
        self.assertEqual(found, [
            ("Seconds", 0, 2, 4, 100, 0, [0, 0, 0, 0]),
            ("Pieces", 1, 1, 4, 102, 0, [1, 8, 0, 0]),
            ("Position", 1, 4, 4, 110, 0, [1, 2, 0, 0]),
            ("Offset", 2, 1, 4, 118, 0, [1, 2, 1, 2]),
            ("OS.par01", 3, 2, 4, 122, 0, [0, 0, 0, 0]),
        ])

    def test_write_then_read_back(self):
        builder = BinaryPayloadBuilder(byteorder=Endian.Big, wordorder=Endian.Big)
        builder.add_64bit_float(-123456.75)
        result = self.client.write_registers(110, builder.to_registers(), slave=UNIT)
        self.assertFalse(result.isError(), str(result))
        builder = BinaryPayloadBuilder(byteorder=Endian.Big, wordorder=Endian.Big)
        builder.add_32bit_int(-123456)
        self.client.write_registers(122, builder.to_registers(), slave=UNIT)
        self.client.write_register(103, 2000, slave=UNIT)
        d = decoder(self.read(110, 4))
        self.assertEqual(d.decode_64bit_float(), -123456.75)
        self.assertEqual(self.read(122, 2), [0xFFFE, 0x1DC0])
        self.assertEqual(self.read(102, 3), [1, 2000, 3])

    def test_exceptions(self):
        for address, count, code in ((99, 1, 2), (123, 2, 2), (100, 126, 3)):
            result = self.client.read_holding_registers(address, count, slave=UNIT)
            self.assertTrue(result.isError(), f"{address}+{count}")
            self.assertEqual(result.exception_code, code, f"{address}+{count}")
        self.assertEqual(self.sim.send("fault exception=6,count=1"),
                         "ok fault exception=6,count=1")
        result = self.client.read_holding_registers(100, 2, slave=UNIT)
        self.assertEqual(result.exception_code, 6)
        self.assertFalse(self.client.read_holding_registers(100, 2, slave=UNIT).isError())


if __name__ == "__main__":
    SIMULATOR = sys.argv.pop(1)
    unittest.main()
