#!/usr/bin/python3
"""Writes the OSC target's seeds into corpus/osc/: messages and bundles for the fuzz target's
four small graphs (audio in 1 and out 2 joined through "Knobs", uid 3, on both channels, and
directly on the first), and, named "hostile-...", datagrams that must change nothing and be
refused, which the corpus replay test checks. Run it again after changing the cases."""
import math
import pathlib
import struct

folder = pathlib.Path(__file__).resolve().parent / "corpus" / "osc"


def padded(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def message(address, *arguments, tags=None):
    types, data = ",", b""
    for argument in arguments:
        if isinstance(argument, int):
            types, data = types + "i", data + struct.pack(">i", argument)
        elif isinstance(argument, float):
            types, data = types + "f", data + struct.pack(">f", argument)
        else:
            types, data = types + "s", data + padded(argument)
    return padded(address) + padded(tags if tags is not None else types) + data


def bundle(*elements):
    data = padded("#bundle") + struct.pack(">II", 0, 1)
    for element in elements:
        data += struct.pack(">I", len(element)) + element
    return data


bypass, send = "/tevalon/1/node/3/bypass", "/tevalon/1/node/3/send"
gain = "/tevalon/2/connection/1/0/2/0/gain"
good = message(bypass, 1)

# Many messages, each of which would be taken, too long only as a whole.
oversized = bundle(*[good] * (8192 // len(good)))
nested = good
for _ in range(5):
    nested = bundle(nested)

seeds = {
    "bypass-on": good,
    "bypass-off": message(bypass, 0),
    "send": message(send, 0.25),
    "param": message("/tevalon/3/node/3/param/2", 0.75),
    "gain": message(gain, -6.0),
    "gain-silence": message("/tevalon/4/connection/3/1/2/1/gain", -100.0),
    "graph": message("/tevalon/1/graph"),
    "bundle": bundle(message(send, 0.5), message("/tevalon/2/node/3/param/0", 0.1), message("/tevalon/2/graph")),
    "bundle-nested": bundle(bundle(message(gain, 3.0)), message(bypass, 0)),
    "hostile-empty": b"",
    "hostile-unknown-address": message("/tevalon/1/node/3/volume", 0.5),
    "hostile-wildcard": message("/tevalon/1/node/*/bypass", 1),
    "hostile-stream-five": message("/tevalon/5/node/3/bypass", 1),
    "hostile-stream-zero": message("/tevalon/0/node/3/bypass", 1),
    "hostile-ten-digits": message("/tevalon/1/node/0000000003/bypass", 1),
    "hostile-unknown-uid": message("/tevalon/1/node/999/bypass", 1),
    "hostile-unknown-connection": message("/tevalon/2/connection/1/0/2/1/gain", -6.0),
    "hostile-unknown-parameter": message("/tevalon/1/node/3/param/3", 0.5),
    "hostile-bypass-float": message(bypass, 1.0),
    "hostile-send-int": message(send, 0),
    "hostile-no-argument": message(send),
    "hostile-two-arguments": message(send, 0.5, 0.5),
    "hostile-bypass-two": message(bypass, 2),
    "hostile-send-above-one": message(send, 1.5),
    "hostile-send-nan": message(send, math.nan),
    "hostile-send-infinite": message(send, math.inf),
    "hostile-gain-above-12db": message(gain, 12.5),
    "hostile-gain-minus-infinity": message(gain, -math.inf),
    "hostile-tags-without-comma": message(bypass, 1, tags="i"),
    "hostile-tags-claim-more": message(bypass, 1, tags=",ii"),
    "hostile-truncated-argument": good[:-2],
    "hostile-truncated-address": good[:6],
    "hostile-oversized-bundle": oversized,
    "hostile-bundle-too-deep": nested,
    "hostile-truncated-bundle": bundle(good, message(send, 0.5))[:-4],
    "hostile-bundle-element-not-words": bundle(good)[:19] + bytes([len(good) - 1]) + good,
    "hostile-bundle-element-too-long": bundle(good)[:19] + bytes([len(good) + 4]) + good,
    "hostile-bundle-with-a-bad-message": bundle(good, message(send, 2.0)),
}

folder.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (folder / name).write_bytes(data)
