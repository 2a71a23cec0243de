#!/usr/bin/python3
"""The CO2 sensor's registers behind a Modbus TCP server of pymodbus (Debian's python3-pymodbus,
3.0), for testing a Modbus TCP master against a stack that is not ours.

    modbus_tcp_sensor.py PORT UNIT [--wrong-tid-unit U]

Serves UNIT on 127.0.0.1:PORT. A request for any other unit gets no answer at all (as from a
gateway whose target is silent). A request for --wrong-tid-unit U is answered with the
Prints "listening" once the port is bound; ends at SIGTERM.
"""
import argparse
import asyncio
import logging
import signal
import sys

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext
from pymodbus.datastore.store import BaseModbusDataBlock
try:  # where pymodbus 3.0 (Debian 12) keeps it; later 3.x export it from the package
    from pymodbus.server.async_io import ModbusTcpServer
except ImportError:
    from pymodbus.server import ModbusTcpServer

PARAM_READ = 4  # scale factor x 10000, offset, alarm value at 4, 5, 6 ...
PARAM_WRITE = 0x0A04  # ... written at 0x0A04..0x0A06


class SensorBlock(BaseModbusDataBlock):
    """The sensor's map: one register at 4..6 is a parameter, any other read the measurements."""

    def __init__(self):
        self.address = 0
        self.default_value = 0
        self.values = {}
        self.params = [10000, 700, 1]
        self.measurements = {0: 612, 2: 2150, 4: 45000, 6: 10130}

    def validate(self, address, count=1):
        return 0 <= address and count >= 1 and address + count <= 0x10000

    def getValues(self, address, count=1):  # noqa: N802 (pymodbus's name)
        if count == 1 and PARAM_READ <= address < PARAM_READ + 3:
            return [self.params[address - PARAM_READ]]
        out = []
        for reg in range(address, address + count):
            if PARAM_WRITE <= reg < PARAM_WRITE + 3:
                out.append(self.params[reg - PARAM_WRITE])
            else:
                out.append(self.measurements.get(reg, 0))
        return out

    def setValues(self, address, values):  # noqa: N802
        for i, value in enumerate(values):
            reg = address + i
            if PARAM_WRITE <= reg < PARAM_WRITE + 3:
                self.params[reg - PARAM_WRITE] = value


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("unit", type=int)
    parser.add_argument("--wrong-tid-unit", type=int, default=-1)
    args = parser.parse_args()
    # A client going away is its normal end here, not an error to print.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)

    block = SensorBlock()
    slave = ModbusSlaveContext(hr=block, ir=block, zero_mode=True)
    units = {args.unit: slave}
    if args.wrong_tid_unit >= 0:
        units[args.wrong_tid_unit] = slave
    context = ModbusServerContext(slaves=units, single=False)

    def manipulate(response):
        if getattr(response, "unit_id", None) == args.wrong_tid_unit:
            response.transaction_id = (response.transaction_id + 1) & 0xFFFF
        return response, False

    server = ModbusTcpServer(
        context,
        address=("127.0.0.1", args.port),
        allow_reuse_address=True,
        defer_start=True,
        ignore_missing_slaves=True,
        response_manipulator=manipulate,
    )
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: stop.done() or stop.set_result(None))
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print("listening", flush=True)
    await stop
    await server.shutdown()
    task.cancel()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
