"""pymodbus 3.0 (Debian python3-pymodbus) as a generic Modbus TCP device: the test project's
variables at HR 100..123, encoded by pymodbus's own BinaryPayloadBuilder with big-endian bytes and
the word order given (ABCD: high word first, CDAB: low word first), in a slave context with
zero_mode=True so that PDU address 100 is register 100. No identity block.

  pymodbus_server.py [--order ABCD|CDAB] [--port 0] [--bind 127.0.0.1|::1] [--framer socket|rtu]
                     [--serial DEVICE] [--units 1,5] [--exit-after SECONDS]

Prints "ready ADDRESS PORT" once it listens ("ready rtu-tcp ADDRESS PORT" with --framer rtu: RTU
frames over TCP, as a serial gateway passes them); with --serial it is an RTU device on that
serial line (19200 baud, 8N1: a pseudo-terminal takes no parity) and prints "ready rtu DEVICE".
Every unit answers, or with --units only those listed (each with registers of its own, the first
unit's on the "decode" line), the others staying silent as absent devices on a line do. Reads
lines on stdin: "decode" answers "ok NAME=VALUE ..." with the registers decoded by pymodbus's
BinaryPayloadDecoder; it ends at the end of stdin and after --exit-after seconds.
"""
import argparse
import asyncio
import logging
import sys
import threading

try:
    from pymodbus.constants import Endian
    from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                    ModbusSlaveContext)
    from pymodbus.payload import BinaryPayloadBuilder, BinaryPayloadDecoder
    from pymodbus.framer.rtu_framer import ModbusRtuFramer
    from pymodbus.framer.socket_framer import ModbusSocketFramer
    from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
except ImportError:
    print("SKIP: pymodbus is not installed (Debian: python3-pymodbus)", file=sys.stderr)
    sys.exit(77)

START = 100
# The device's values, distinct from the test project's initial ones so that a read of the
# built-in target's values would show.
VALUES = {
    "Seconds": 17, "Pieces": [10, 20, 30, 40, 50, 60, 70, -80],
    "Position": [123456.0, -0.5], "Offset": [-1, -2, 300, 400], "OS.par01": -123456,
}


def encode(word_order):
    b = BinaryPayloadBuilder(byteorder=Endian.Big, wordorder=word_order)
    b.add_32bit_int(VALUES["Seconds"])
    for v in VALUES["Pieces"]:
        b.add_16bit_int(v)
    for v in VALUES["Position"]:
        b.add_64bit_float(v)
    for v in VALUES["Offset"]:
        b.add_16bit_int(v)
    b.add_32bit_int(VALUES["OS.par01"])
    return b.to_registers()


def decode(registers, word_order):
    d = BinaryPayloadDecoder.fromRegisters(registers, byteorder=Endian.Big, wordorder=word_order)
    seconds = d.decode_32bit_int()
    pieces = [d.decode_16bit_int() for _ in range(8)]
    position = [d.decode_64bit_float() for _ in range(2)]
    offset = [d.decode_16bit_int() for _ in range(4)]
    par01 = d.decode_32bit_int()
    text = lambda values: ",".join(f"{v:g}" if isinstance(v, float) else str(v) for v in values)
    return (f"Seconds={seconds} Pieces={text(pieces)} Position={text(position)} "
            f"Offset={text(offset)} OS.par01={par01}")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--order", choices=["ABCD", "CDAB"], default="ABCD")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", choices=["127.0.0.1", "::1"], default="127.0.0.1")
    parser.add_argument("--framer", choices=["socket", "rtu"], default="socket")
    parser.add_argument("--serial")
    parser.add_argument("--units", help="the units that answer, e.g. 1,5 (default: all)")
    parser.add_argument("--exit-after", type=float, default=300)
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)
    word_order = Endian.Big if args.order == "ABCD" else Endian.Little

    registers = [0] * START + encode(word_order) + [0] * 16

    def make_device():
        return ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, list(registers)),
                                  zero_mode=True)

    if args.units:
        units = [int(u) for u in args.units.split(",")]
        devices = {u: make_device() for u in units}
        device = devices[units[0]]
        context = ModbusServerContext(slaves=devices, single=False)
    else:
        device = make_device()
        context = ModbusServerContext(slaves=device, single=True)
    if args.serial:
        server = ModbusSerialServer(context, framer=ModbusRtuFramer, port=args.serial,
                                    baudrate=19200, bytesize=8, parity="N", stopbits=1,
                                    ignore_missing_slaves=True)
        await server.start()
        serving = asyncio.create_task(server.serve_forever())
        print(f"ready rtu {args.serial}", flush=True)
    else:
        framer = ModbusRtuFramer if args.framer == "rtu" else ModbusSocketFramer
        server = ModbusTcpServer(context, framer=framer, address=(args.bind, args.port),
                                 allow_reuse_address=True, ignore_missing_slaves=True)
        serving = asyncio.create_task(server.serve_forever())
        await server.serving
        port = server.server.sockets[0].getsockname()[1]
        kind = "rtu-tcp " if args.framer == "rtu" else ""
        print(f"ready {kind}{args.bind} {port}", flush=True)

    # Standard input in a thread of its own that does not hold up the end of the process.
    loop = asyncio.get_running_loop()
    lines = asyncio.Queue()

    def read_stdin():
        for line in sys.stdin:
            loop.call_soon_threadsafe(lines.put_nowait, line)
        loop.call_soon_threadsafe(lines.put_nowait, None)

    threading.Thread(target=read_stdin, daemon=True).start()

    async def control():
        while (line := await lines.get()) is not None:
            if line.strip() == "decode":
                values = device.getValues(3, START, 24)
                print("ok " + decode(values, word_order), flush=True)
            else:
                print(f"error unknown command {line.strip()!r}", flush=True)

    try:
        await asyncio.wait_for(control(), timeout=args.exit_after)
    except asyncio.TimeoutError:
        pass
    serving.cancel()


if __name__ == "__main__":
    asyncio.run(main())
