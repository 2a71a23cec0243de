#!/usr/bin/python3
"""Reads through a Modbus TCP server with pymodbus's client (Debian's python3-pymodbus, 3.0), as
an independent master would, and prints one line per request:

    modbus_tcp_reader.py PORT UNIT COUNT [--register R] [--registers N]

"ok V1 V2 ..." for an answer, "exception CODE" for an exception reply, "error TEXT" for no
answer. Function 03, register R (default 0), N registers (default 2), COUNT times in a row.
"""
import argparse
import logging
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("unit", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("--register", type=int, default=0)
    parser.add_argument("--registers", type=int, default=2)
    args = parser.parse_args()
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    client = ModbusTcpClient("127.0.0.1", port=args.port, timeout=5)
    if not client.connect():
        print("error cannot connect", flush=True)
        return 1
    for _ in range(args.count):
        try:
            rr = client.read_holding_registers(args.register, args.registers, slave=args.unit)
        except Exception as exc:  # pylint: disable=broad-except
            print(f"error {exc}", flush=True)
            continue
        if isinstance(rr, ExceptionResponse):
            print(f"exception {rr.exception_code}", flush=True)
        elif rr.isError():
            print(f"error {rr}", flush=True)
        else:
            print("ok " + " ".join(str(v) for v in rr.registers), flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
