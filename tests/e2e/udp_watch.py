#!/usr/bin/env python3
"""Watches the UDP datagrams on the loopback link of the test's own network namespace, to show
what went over the wire and when. Needs root (a packet socket).

  udp_watch.py record OUT   records every datagram with the time the link took it until killed
                            (SIGTERM); prints "ready" once it listens
  udp_watch.py late OUT     prints each datagram of OUT that went to a client's port after the
                            client's final ACK of a read (the ACK of a DATA shorter than 516
                            bytes); "shared NAME NAME" for two reads whose clients had one port
                            at the same time (the system lets two sockets that ask for it share
                            a port, and the two clients then take each other's packets); and
                            last "finals N": how many final ACKs it found

A line of OUT: "SECONDS.NANOSECONDS SOURCE_PORT DESTINATION_PORT OPCODE BLOCK LENGTH [NAME]",
the name for a request.
"""
import signal
import socket
import struct
import sys

ETH_P_IP = 0x0800
PACKET_OUTGOING = 4
SO_TIMESTAMPNS = 35
RRQ, DATA, ACK = 1, 3, 4


def record(out):
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    sock.bind(("lo", 0))
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
    lines = []
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    print("ready", flush=True)
    sock.settimeout(0.2)
    while not stop:
        try:
            frame, ancillary, _, address = sock.recvmsg(65536, socket.CMSG_SPACE(16))
        except (socket.timeout, InterruptedError):
            continue
        # On the loopback link each frame is seen leaving and arriving: keep the arrival.
        if address[2] == PACKET_OUTGOING:
            continue
        ip = frame[14:]
        if len(ip) < 20 or ip[9] != socket.IPPROTO_UDP:
            continue
        udp = ip[(ip[0] & 0x0F) * 4 :]
        source, destination = struct.unpack("!HH", udp[:4])
        payload = udp[8:]
        opcode = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else -1
        block = struct.unpack("!H", payload[2:4])[0] if len(payload) >= 4 else -1
        name = ""
        if opcode in (1, 2):
            name = " " + payload[2:].split(b"\0")[0].decode("latin-1")
        stamp = "0.0"
        for level, kind, data in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanoseconds = struct.unpack("qq", data[:16])
                stamp = f"{seconds}.{nanoseconds:09d}"
        lines.append(f"{stamp} {source} {destination} {opcode} {block} {len(payload)}{name}\n")
    with open(out, "w") as f:
        f.writelines(lines)


def late(path):
    with open(path) as f:
        rows = [line.split() for line in f]
    rows.sort(key=lambda r: tuple(int(x) for x in r[0].split(".")))
    clients = {}  # port that asked port 69 for a file -> the file
    final = {}  # client port -> (server port, block) of the short DATA it got
    ended = set()  # clients whose final ACK has gone
    shared = set()  # ports that two clients had at once
    finals = 0
    for stamp, source, destination, opcode, block, length, *name in rows:
        opcode, block, length = int(opcode), int(block), int(length)
        if (destination == "69" and opcode == RRQ) or opcode == DATA:
            if source in clients and source not in ended and clients[source] != name:
                shared.add(source)
                print(f"shared {clients[source][0]} {name[0]}")
            # The port of a client that has ended may come again for a later client, or for a
            # transfer of the server's.
            ended.discard(source)
            final.pop(source, None)
            clients.pop(source, None)
        if destination == "69" and opcode == RRQ:
            clients[source] = name
        elif destination in ended:
            if destination not in shared:
                print(f"{stamp}: opcode {opcode} block {block} from port {source} to "
                      f"{destination} after its final ACK")
        elif destination in clients and opcode == DATA and length < 516:
            final[destination] = (source, block)
        elif source in final and opcode == ACK and final[source] == (destination, block):
            ended.add(source)
            finals += 1
    print(f"finals {finals}")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("record", "late"):
        sys.exit(__doc__)
    (record if sys.argv[1] == "record" else late)(sys.argv[2])


if __name__ == "__main__":
    main()
