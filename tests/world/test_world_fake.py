"""The fake world server on its own, over a real loopback socket, against bytes worked out by
hand from the wire tables."""

import json
import os
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "fakes", "world.py")

# byte 5, session 0x1234, avatars 20, citizen 101: no length in front.
LOGIN = bytes([0x05, 0x12, 0x34, 0x14, 0x00, 0x00, 0x00, 0x65])


class Fake:
    def __init__(self, config):
        self.proc = subprocess.Popen([sys.executable, FAKE, "--json", json.dumps(config)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline().split()
        self.port = int(first[1])

    def lines_until(self, prefix):
        got = []
        while True:
            line = self.proc.stdout.readline()
            if not line:
                return got
            got.append(line.strip())
            if line.startswith(prefix):
                return got

    def close(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


def recv_exactly(sock, n, timeout=5.0):
    sock.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


class WorldFake(unittest.TestCase):
    def connect(self, config):
        fake = Fake(config)
        self.addCleanup(fake.close)
        sock = socket.create_connection(("127.0.0.1", fake.port))
        self.addCleanup(sock.close)
        return fake, sock

    def test_new_protocol_login_then_attributes(self):
        fake, sock = self.connect({"mode": "new", "attributes": [[0, "Demo"], [31, "N"]]})
        sock.sendall(LOGIN)
        # Empty frame, then reply 1 with {0, 4, "Demo"} {31, 1, "N"}.
        expected = bytes([0x00, 0x00, 0x00, 0x0A, 0x01, 0x00, 0x04]) + b"Demo" + bytes([0x1F, 0x01]) + b"N"
        self.assertEqual(expected, recv_exactly(sock, len(expected)))
        self.assertIn("login 1 " + LOGIN.hex(), fake.lines_until("login"))

    def test_error_and_imposter_bytes(self):
        _, sock = self.connect({"mode": "error", "error": 7})
        sock.sendall(LOGIN)
        self.assertEqual(bytes([0x00, 0x01, 0x07]), recv_exactly(sock, 3))
        _, sock2 = self.connect({"mode": "imposter"})
        sock2.sendall(LOGIN)
        self.assertEqual(bytes([0x00, 0x01, 0x0C]), recv_exactly(sock2, 3))

    def test_old_protocol_reply_is_the_block(self):
        fake, sock = self.connect({"mode": "old", "attributes": {"0": "Old"}})
        sock.sendall(LOGIN)
        self.assertEqual(bytes([0x00, 0x05, 0x00, 0x03]) + b"Old", recv_exactly(sock, 7))
        sock.sendall(bytes([0x03, 0x00, 0x00, 0x00]))
        self.assertIn("raw 1 03000000", fake.lines_until("raw"))

    def test_query_sends_changed_sectors_then_done(self):
        cells = [{"x": -5, "z": 0, "objects": [{"number": 9, "owner": 101, "time": 3, "x": 1, "y": 2, "z": 3,
                                                "yaw": 900, "model": "m", "description": "", "action": "a"}]},
                 {"x": 3, "z": 3, "objects": []},
                 {"x": 40, "z": 40, "objects": []}]
        fake, sock = self.connect({"mode": "new", "cells": cells, "sequences": {"-1,0": 5, "0,0": 8}})
        sock.sendall(LOGIN)
        recv_exactly(sock, 5)  # empty frame and an empty attribute reply
        # Query around sector (0, 0); the client already holds sequence 8 of sector (0, 0).
        seqs = [0, 0, 0, 0, 8, 0, 0, 0, 0]
        body = bytes([0x09, 0x00, 0x00, 0x00, 0x00]) + b"".join(s.to_bytes(4, "big") for s in seqs)
        sock.sendall(len(body).to_bytes(2, "big") + body)
        # Cell (-5, 0) is in sector (-1, 0): sequence 5, one object.
        cell = (bytes([0x00, 0x22, 0x06, 0xFF, 0xFB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
                       0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x65, 0x00, 0x00, 0x00, 0x03,
                       0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x03, 0x84, 0x01]) + b"m" + bytes([0x00, 0x01]) + b"a")
        done = bytes([0x00, 0x01, 0x0F])
        self.assertEqual(cell + done, recv_exactly(sock, len(cell) + len(done)))
        lines = fake.lines_until("query")
        self.assertIn("query 1 0 0 0,0,0,0,8,0,0,0,0", lines)

    def test_builds_are_kept_answered_and_told_to_every_client(self):
        # Configured in cell (0, 0) at z 1200: kept in the cell of its position, (0, 1).
        rock = {"number": 3, "owner": 1, "time": 0, "x": 0, "y": 0, "z": 1200, "yaw": 450, "model": "r"}
        fake, sock = self.connect({"mode": "new", "push_cells": True, "keep_builds": True, "cells": [{"x": 0, "z": 0, "objects": [rock]}]})
        request = lambda code, fields: sock.sendall((len(fields) // 2 + 1).to_bytes(2, "big") + bytes([code]) +
                                                    bytes.fromhex(fields))
        reply = lambda s, n: recv_exactly(s, n).hex()
        clients = [sock, socket.create_connection(("127.0.0.1", fake.port))]
        self.addCleanup(clients[1].close)
        sock.sendall(LOGIN)
        clients[1].sendall(bytes.fromhex("0500071400000066"))
        for s in clients:
            # The login's answer, cell (0, 0) now empty, cell (0, 1) with the rock at z 200.
            self.assertEqual("0021" "06" "0000" "0001" "00000001" "00000003" "00000001" "00000000" "0000" "0000" "00c8",
                             reply(s, 5 + 11 + 35)[32:90])
        # Add object 10 at (1.5, 0, 0.25), yaw 90: cell (1, 0), its sector's sequence 1 -> 2.
        before = int(time.time())
        request(0, "0000000a" "000005dc" "00000000" "000000fa" "0384" "0172" "00" "00")
        self.assertEqual("0006" "00" "0000000a" "00", reply(sock, 8))
        for s in clients:
            told = reply(s, 37)
            self.assertEqual("0023" "07" "1234" "00000002" "0001" "0000" "0000000a" "00000065", told[:42])
            self.assertTrue(before <= int(told[42:50], 16) <= time.time())
            self.assertEqual("01f4" "0000" "00fa" "0384" "0172" "00" "00", told[50:])
        # Moved to (-0.5, 0, 0.25), cell (-1, 0), as number 11: what went, then what came.
        request(1, "0000000a" "0001" "0000" "0000000b" "fffffe0c" "00000000" "000000fa" "0384" "0172" "00" "00"
                   "00000065")
        self.assertEqual("0006" "00" "0000000b" "00", reply(sock, 8))
        for s in clients:
            self.assertEqual("000f" "08" "1234" "00000003" "0001" "0000" "0000000a", reply(s, 17))
            self.assertEqual("0023" "07" "1234" "00000004" "ffff" "0000" "0000000b" "00000065", reply(s, 37)[:42])
        request(3, "00000003" "0000" "0001")  # the rock; once more it is gone (4)
        request(3, "00000003" "0000" "0001")
        self.assertEqual("0006" "00" "00000003" "00" "000f" "08" "1234" "00000005" "0000" "0001" "00000003"
                         "0006" "00" "00000003" "04", reply(sock, 8 + 17 + 8))
        # A client that comes later is sent the cells as they are now.
        late = socket.create_connection(("127.0.0.1", fake.port))
        self.addCleanup(late.close)
        late.sendall(bytes.fromhex("0500081400000067"))
        cells = reply(late, 5 + 11 + 11 + 11 + 35)[32:]
        self.assertEqual("0009" "06" "0000" "0001" "00000005" "0009" "06" "0001" "0000" "00000005"
                         "0021" "06" "ffff" "0000" "00000005" "0000000b" "00000065", cells[:82])
        self.assertEqual("01f4" "0000" "00fa" "0384" "0172" "00" "00", cells[-24:])

    def test_old_protocol_builds_are_kept_and_answered_with_their_cells(self):
        _, sock = self.connect({"mode": "old", "answer_old": True, "keep_builds": True, "attributes": {"0": "Old"}})
        sock.sendall(LOGIN)
        recv_exactly(sock, 7)
        # Add at (1.5, 0, 0.25), yaw 90: number 32, the first free one of cell (1, 0).
        sock.sendall(bytes.fromhex("00000384" "00000001" "00000065" "000005dc" "00000000" "000000fa" "010000" "72"))
        added = recv_exactly(sock, 39).hex()
        self.assertEqual("0025" "04" "0000" "0000" "00000002" "00" "0001" "0000" "02" "20" "00000065", added[:44])
        self.assertEqual("01f4" "0000" "00fa" "0384" "010000" "72" "01", added[52:])
        # Delete it, then once more: gone (101).
        delete = bytes.fromhex("02" "20" "0000" "0001" "0000" "00000002" "00000065")
        sock.sendall(delete + delete)
        self.assertEqual("0011" "04" "0000" "0000" "00000003" "00" "0001" "0000" "03" "20" "01" "0001" "65",
                         recv_exactly(sock, 19 + 3).hex())

    def test_a_second_login_between_frames(self):
        sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
        import world
        r = world.WorldReader()
        got = r.feed(LOGIN + bytes([0x00, 0x01, 0x06]) + LOGIN[:5])
        self.assertEqual([("login", LOGIN), ("frame", bytes([0x06]))], got)
        self.assertEqual([("login", LOGIN)], r.feed(LOGIN[5:]))

    def test_sector_rule(self):
        sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
        import world
        self.assertEqual([(-5, -1), (-4, 0), (3, 0), (4, 1), (-12, -1), (-13, -2)],
                         [(c, world.sector_of(c)) for c in (-5, -4, 3, 4, -12, -13)])


if __name__ == "__main__":
    unittest.main()
