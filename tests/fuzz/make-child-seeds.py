#!/usr/bin/python3
"""Writes the child target's seeds into corpus/child/: byte streams an isolated plug-in's child
sends down its control socket (each message a 32-bit length, then the kind and the fields of
isolation/IsolationProtocol.h, little-endian): the "loaded" reply of a stereo delay with a
gain, the child's notes, and streams that must be refused (counts past the limits, messages
cut short, a length of zero or past the largest). Run it again after changing the messages."""
import pathlib
import struct

folder = pathlib.Path(__file__).resolve().parent / "corpus" / "child"

LOADED, FAILED, PREPARED, DONE, STATE = 64, 65, 66, 67, 68
LATENCY_CHANGED, PARAMETER_TEXT, PROGRAM_CHANGED, EDITOR_CLOSED = 96, 97, 98, 99


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def f64(value):
    return struct.pack("<d", value)


def text(value):
    data = value.encode()
    return u32(len(data)) + data


def framed(kind, body=b""):
    payload = bytes([kind]) + body
    return u32(len(payload)) + payload


def bus(name, channels, arrangement):
    return text(name) + u32(channels) + text(arrangement)


def parameter(name, value, steps=0x7FFFFFFF, strings=()):
    body = text(name) + text("") + f64(0.5) + f64(value) + u32(steps) + u32(len(strings) > 0) + u32(0) + u32(1)
    body += text("%.2f" % (2 * value)) + u32(len(strings))
    for s in strings:
        body += text(s)
    return body


def loaded(inputs=1, channels=2, parameters=None, programs=("Default",)):
    body = u32(123) + f64(0.0) + u32(1) + u32(1) + u32(0)
    body += u32(inputs) + b"".join(bus("Input", channels, "L R") for _ in range(inputs))
    body += u32(1) + bus("Output", channels, "L R")
    parameters = parameters if parameters is not None else [parameter("Gain", 0.5),
                                                             parameter("Fault", 0.0, 3, ["none", "crash", "hang"])]
    body += u32(len(parameters)) + b"".join(parameters)
    body += u32(len(programs)) + u32(0) + b"".join(text(p) for p in programs)
    return framed(LOADED, body)


seeds = {
    "loaded-delay": loaded(),
    "loaded-then-notes": loaded() + framed(PARAMETER_TEXT, u32(0) + text("0.75")) + framed(LATENCY_CHANGED, u32(64))
    + framed(PROGRAM_CHANGED, u32(0)) + framed(EDITOR_CLOSED),
    "replies": framed(PREPARED, u32(123)) + framed(DONE) + framed(STATE, text("<TEVALONFIXTURE gain=\"1\"/>"))
    + framed(FAILED, text("the plug-in could not be created")),
    "hostile-too-many-parameters": framed(LOADED, u32(0) + f64(0) + u32(0) * 3 + u32(0) + u32(0) + u32(8193)),
    "hostile-too-many-channels": loaded(inputs=2, channels=100),
    "hostile-cut-short": loaded()[:-9],
    "hostile-zero-length": u32(0) + framed(DONE),
    "hostile-past-the-largest": u32(64 * 1024 * 1024 + 1) + b"\x40",
    "hostile-text-longer-than-message": framed(PARAMETER_TEXT, u32(0) + u32(0x7FFFFFF0) + b"abc"),
    "hostile-negative-latency": framed(LATENCY_CHANGED, u32(-5)),
    "clamped-not-a-number": loaded(parameters=[text("x") + text("") + f64(float("nan")) + f64(float("inf"))
                                              + u32(0) + u32(0) + u32(0) + u32(1) + text("") + u32(0)]),
}

folder.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (folder / name).write_bytes(data)
