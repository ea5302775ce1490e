#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus (nvl/tests/fuzz/corpus/) from named call
sequences, in the byte language nvl_fuzz.cpp reads: one opcode byte per step,
then its arguments. A step that the library reports is followed by one byte
for the error procedure: bit 0 forwards the error, (b >> 1) % 4 more steps
run inside the procedure.

Run it after changing the harness's byte language:  nvl/tests/fuzz/make_seeds.py
"""
import base64
import os
import struct

# Opcodes (step() in nvl_fuzz.cpp).
CREATE, DESTROY, OPTION, MODE, OPEN, CLOSE, UPDATE, KEY, READ, SIZE = range(10)
FORWARD, TEXT, HANDLER, FORMAT = 10, 11, 12, 13
FDESTROY, FQUERY, MVALID, MFORMAT, SCREATE = 15, 16, 17, 18, 19
SDESTROY, COPY, LOCK, UNLOCK, SSIZE, INJECT, SHOWN, WRITE, TYPICAL, BURST = 21, 22, 23, 24, 25, 26, 27, 28, 29, 30
WIDTH = 0x80  # with SIZE/SSIZE: width instead of height

# Handle choices (pickHandle): live of the wanted kind, zero, destroyed,
# live of any kind, any value, a neighbour of a live handle.
def live(i=0): return [1, i]
ZERO = [0]
def stale(i=0): return [9, i]
def anylive(i=0): return [11, i]
def value(v): return [13] + list(struct.pack('<I', v & 0xFFFFFFFF))
def neighbour(i=0, how=2, tag=0): return [14, i, how] + ([tag] if how == 2 else [])
ERR = [15, 0]  # the error being reported (inside the procedure)

# Error procedure bytes.
QUIET = [0]
FWD = [1]
def nested(n, fwd=False): return [(n << 1) | int(fwd)]

# Option table indexes (pickOption's fixed list), chosen with selector 0.
OPT = {name: i for i, name in enumerate([
    "windowed output", "fullscreen output", "default width 64", "default height 48", "default width 1",
    "default height 1", "", "windowed output ", " windowed output", "Windowed Output", "windowed  output",
    "windowed\toutput", "windowed output\n", "windowed", "output", "default width", "default width ",
    "default width 0", "default width -1", "default width 12abc", "default height 0x20",
    "default width 1e2", "default width +8", "default width 007", "default width  8", "default width 8 ",
    "default width 2147483647", "default width 2147483648", "default width 4294967328",
    "default height 99999999999999999999", "default height 16384", "default height 16385",
    "default widths 8", "\x01", "\x7f\xff", "fullscreen output\x01", "DEFAULT WIDTH 8",
    "default width 00", "default height -0", "windowed output\xff"])}
def opt(name): return [0, OPT[name]]
def width_opt(n): return [4 | 8, n - 1]   # "default width n", n 1..200
def height_opt(n): return [4, n - 1]
NULL_OPT = [6 | 8]
def long_opt(width=True): return [5 | (8 if width else 0), 3]

# Sizes (pickSize's table indexes).
SZ = {1: 0, 2: 1, 3: 2, 7: 3, 8: 4, 16: 5, 17: 6, 31: 7, 64: 8, 100: 9, 255: 10, 256: 11, 320: 12,
      480: 13, 640: 14, 0: 15, -1: 16, 16384: 17, 16385: 18, -2**31: 20, 2**31 - 1: 21, -16384: 22, 65536: 23}
def size(n): return [SZ[n]]

# Formats (randomFormat's table indexes), unmutated.
FMT = dict(xrgb=0, argb=1, abgr=2, rgba=3, a2r10=4, rgb24=5, bgr24=6, rgb565=7, argb1555=8, argb4444=9,
           rgb332=10, indexed=11, edges=12, overlap=13, noncontig=14, wide16=15, wide8=16, alpha_overlap=17,
           alpha_noncontig=18, alpha_wide=19, bits0=20, bits15=21, bits64=22, bits_neg=23, bits_min=24,
           bits33=25, indexed16=26, indexed32=27, alpha_only=28, no_red=29, rgb24_alpha32=30, bits_max=31)
def fmt(name, mutation=()): return [FORMAT, FMT[name], 0x10 | sum(mutation[::2]) if mutation else 0] + list(mutation[1::2])

# Titles and pages.
TITLE_NULL, TITLE_EXAMPLE, TITLE_LONG = [0], [1, 0], [2, 5]
PAGES = {0: 0, 1: 2, 2: 3, 3: 4, -1: 5, -2**31: 6, 2**31 - 1: 7, 100: 8}

def open_(c=live(), title=TITLE_EXAMPLE, f=live(), pages=0): return [OPEN] + c + title + f + [PAGES[pages]]
# A second thread for `steps` steps: each script byte b runs a surface cycle
# (b % 3 == 0), a mode listing (1) or a console cycle (2; b // 3: bit 0 reads
# the shown frame back, bit 1 injects and reads a key, bit 2 closes first).
def burst(script, steps): return [BURST, len(script) - 1] + script + [steps - 1]

def typical(b=1, w=64, h=48, fill=2, mode=None):
    # b: bit 0 leaves the console fullscreen, bit 1 lists a mode, bit 2 reads the shown frame back.
    return [TYPICAL, b, w - 1, h - 1] + ([mode] if b & 2 else []) + [fill]

FILL_NONE, FILL_ZERO, FILL_ONES = 0, 1, 2
def fill_pattern(seed): return (seed << 2) | 3

# A small windowed console open in XRGB (console 0, format 0).
WINDOWED = [CREATE, OPTION] + live() + opt("windowed output") + [OPTION] + live() + width_opt(32) + \
           [OPTION] + live() + height_opt(24) + fmt("xrgb") + open_()

SEEDS = {
    "typical_black": typical(b=0, fill=FILL_ZERO),
    "typical_white_shown": typical(b=4, fill=FILL_ONES),
    "typical_pattern_modes": typical(b=2, w=17, h=3, fill=fill_pattern(9), mode=1),
    "typical_fullscreen": typical(b=1, w=40, h=30, fill=FILL_ONES),
    "all_on_zero": [CREATE, DESTROY] + ZERO + QUIET + [OPTION] + ZERO + opt("windowed output") + QUIET +
                   [MODE] + ZERO + [0] + QUIET + [CLOSE] + ZERO + QUIET + [UPDATE] + ZERO + QUIET +
                   [KEY] + ZERO + QUIET + [READ] + ZERO + QUIET + [SIZE | WIDTH] + ZERO + QUIET +
                   [FDESTROY] + ZERO + QUIET + [FQUERY] + ZERO + [4] + QUIET + [MVALID] + ZERO +
                   [MFORMAT] + ZERO + QUIET + [SDESTROY] + ZERO + QUIET + [LOCK] + ZERO + [0] + QUIET +
                   [UNLOCK] + ZERO + QUIET + [SSIZE] + ZERO + QUIET + [TEXT] + ZERO + QUIET +
                   [FORWARD] + ZERO + QUIET,
    "stale_handles": [CREATE, DESTROY] + live() + [DESTROY] + stale() + FWD + [OPTION] + stale() +
                     opt("windowed output") + QUIET + fmt("xrgb") + [FDESTROY] + live() + [FQUERY] + stale(1) +
                     [0] + QUIET + [SCREATE] + size(8) + size(8) + stale(1) + QUIET,
    "wrong_kinds": fmt("xrgb") + [CREATE, DESTROY] + anylive(1) + QUIET + [LOCK] + anylive(0) + [0] + QUIET +
                   [FQUERY] + anylive(0) + [2] + QUIET + [MVALID] + anylive(0) + QUIET + [TEXT] + anylive(1) + QUIET,
    "neighbours": fmt("xrgb") + [CREATE, FQUERY] + neighbour(0, 2, 0) + [0] + QUIET + [FQUERY] +
                  neighbour(0, 3) + [1] + QUIET + [KEY] + neighbour(1, 0) + QUIET + [FDESTROY] +
                  neighbour(0, 4) + QUIET + [SDESTROY] + value(0xDEADBEEF) + QUIET,
    "formats_good": fmt("argb") + fmt("abgr") + fmt("rgba") + fmt("a2r10") + fmt("rgb24") + fmt("bgr24") +
                    fmt("rgb565") + fmt("argb1555") + fmt("argb4444") + fmt("rgb332") + fmt("indexed") +
                    fmt("edges"),
    "formats_bad": fmt("overlap") + QUIET + fmt("noncontig") + QUIET + fmt("wide16") + QUIET + fmt("wide8") +
                   QUIET + fmt("alpha_overlap") + QUIET + fmt("bits0") + QUIET + fmt("bits15") + QUIET +
                   fmt("bits64") + QUIET + fmt("bits_neg") + QUIET + fmt("bits_min") + QUIET + fmt("bits33") +
                   QUIET + fmt("indexed16") + QUIET + fmt("indexed32") + QUIET + fmt("alpha_only") + QUIET +
                   fmt("no_red") + QUIET + fmt("bits_max") + QUIET,
    "formats_alpha_open": fmt("alpha_noncontig") + QUIET + fmt("alpha_wide") + QUIET + fmt("rgb24_alpha32") + QUIET,
    "formats_mutated": fmt("xrgb", (2, 0, 4, 5, 0x20, 1)) + QUIET + fmt("rgb565", (1, 2, 8, 3)) + QUIET +
                       fmt("rgb332", (2, 1, 4, 1, 8, 1)) + QUIET,
    "format_queries_indexed": fmt("indexed") + [FQUERY] + live() + [0, FQUERY] + live() + [4, FQUERY] + live() +
                              [5] + [SCREATE] + size(8) + size(8) + live() + QUIET + [FDESTROY] + live(),
    "surface_sizes": fmt("xrgb") + [SCREATE] + size(0) + size(8) + live() + QUIET + [SCREATE] + size(-1) +
                     size(8) + live() + QUIET + [SCREATE] + size(16385) + size(1) + live() + QUIET + [SCREATE] +
                     size(-2**31) + size(2**31 - 1) + live() + QUIET + [SCREATE] + size(16384) + size(1) + live() +
                     [SCREATE] + size(1) + size(16384) + live() + [SCREATE] + size(16384) + size(16384) + live() +
                     [SCREATE] + size(1) + size(1) + live() + [SCREATE] + size(65536) + size(2) + live() + QUIET,
    "surface_24bit_fill": fmt("bgr24") + [SCREATE] + size(17) + size(3) + live() + [LOCK] + live() +
                          [fill_pattern(3)] + [SSIZE | WIDTH] + live() + [UNLOCK] + live() + [LOCK] + live() +
                          [FILL_ONES, UNLOCK] + live() + [LOCK] + live() + [FILL_NONE, UNLOCK] + live(),
    "lock_twice": fmt("xrgb") + [SCREATE] + size(64) + size(64) + live() + [LOCK] + live() + [FILL_ONES] +
                  [LOCK] + live() + [0] + FWD + [SDESTROY] + live() + QUIET + [WRITE, 0, fill_pattern(1)] +
                  [COPY] + live() + ZERO + QUIET + [UNLOCK] + live() + [UNLOCK] + live() + QUIET +
                  [SDESTROY] + live(),
    "format_gone_surface_stays": fmt("rgb565") + [SCREATE] + size(31) + size(7) + live() + [FDESTROY] +
                                 live() + [LOCK] + live() + [fill_pattern(5), UNLOCK] + live() + [LOCK] + live() +
                                 [0, UNLOCK] + live(),
    "options_good": [CREATE, OPTION] + live() + opt("windowed output") + [OPTION] + live() +
                    opt("fullscreen output") + [OPTION] + live() + opt("default width 64") + [OPTION] + live() +
                    opt("default height 1") + [OPTION] + live() + width_opt(200) + [OPTION] + live() + [7 | 8],
    "options_bad": [CREATE] + sum(([OPTION] + live() + opt(n) + QUIET for n in [
        "", "windowed output ", " windowed output", "Windowed Output", "windowed  output", "windowed\toutput",
        "windowed output\n", "windowed", "output", "default width", "default width ", "default width 0",
        "default width -1", "default width 12abc", "default height 0x20", "default width 1e2",
        "default width  8", "default width 8 ", "default width 2147483648", "default width 4294967328",
        "default height 99999999999999999999", "default widths 8", "\x01", "\x7f\xff", "fullscreen output\x01",
        "DEFAULT WIDTH 8", "default width 00", "default height -0", "windowed output\xff"]), []) +
        [OPTION] + live() + NULL_OPT + QUIET + [OPTION] + live() + long_opt(True) + QUIET +
        [OPTION] + live() + long_opt(False) + QUIET,
    "options_open_to_choice": [CREATE] + sum(([OPTION] + live() + opt(n) + QUIET for n in [
        "default width +8", "default width 007", "default width 2147483647", "default height 16384",
        "default height 16385"]), []) + [OPTION] + live() + width_opt(8) + [OPTION] + live() + height_opt(8) +
        fmt("xrgb") + open_() + [SIZE | WIDTH] + live() + [SIZE] + live(),
    "open_misuses": [CREATE, OPTION] + live() + opt("windowed output") + [OPTION] + live() + width_opt(16) +
                    [OPTION] + live() + height_opt(16) + fmt("indexed") + open_() + QUIET + open_(f=ZERO) + QUIET +
                    fmt("xrgb") + open_(f=live(1), pages=-1) + QUIET + open_(f=live(1), pages=-2**31) + QUIET +
                    [SIZE | WIDTH] + live() + QUIET + open_(f=live(1), pages=2**31 - 1) + open_(f=live(1)) + QUIET +
                    [CLOSE] + live() + [CLOSE] + live() + QUIET + [UPDATE] + live() + QUIET,
    "open_titles": [CREATE, OPTION] + live() + opt("windowed output") + [OPTION] + live() + width_opt(8) +
                   [OPTION] + live() + height_opt(8) + fmt("rgb565") + open_(title=TITLE_NULL) + [CLOSE] + live() +
                   open_(title=TITLE_LONG) + [CLOSE] + live() + open_(title=[1, 3]) + [CLOSE] + live() +
                   open_(title=[3, 5, 0x41, 0, 0xFF, 0x0A, 0x42]),
    "reopen_sizes": WINDOWED + [SIZE | WIDTH] + live() + [OPTION] + live() + width_opt(9) + [SIZE | WIDTH] +
                    live() + [CLOSE] + live() + [SIZE] + live() + QUIET + open_() + [SIZE | WIDTH] + live() + [SIZE] +
                    live(),
    "copy_scaled": WINDOWED + [SCREATE] + size(100) + size(3) + live() + [LOCK] + live() + [FILL_ONES, UNLOCK] +
                   live() + [COPY] + live() + live() + [UPDATE] + live() + [SHOWN] + live() + [1, 0] +
                   [SCREATE] + size(16384) + size(1) + live() + [COPY] + live(1) + live() + [UPDATE] + live() +
                   [SHOWN] + live() + [1, 0],
    "copy_formats": WINDOWED + fmt("argb1555") + fmt("rgb332") + fmt("bgr24") + [SCREATE] + size(7) + size(7) +
                    live(1) + [LOCK] + live() + [FILL_ONES, UNLOCK] + live() + [COPY] + live() + live() + [UPDATE] +
                    live() + [SHOWN] + live() + [1, 0] + [SCREATE] + size(3) + size(2) + live(2) + [COPY] + live(1) +
                    live() + [UPDATE] + live() + [SHOWN] + live() + [1, 0] + [SCREATE] + size(16) + size(16) +
                    live(3) + [LOCK] + live(2) + [FILL_ONES, UNLOCK] + live(2) + [COPY] + live(2) + live() +
                    [UPDATE] + live() + [SHOWN] + live() + [1, 0],
    "copy_misuses": WINDOWED + [SCREATE] + size(8) + size(8) + live() + [LOCK] + live() + [FILL_ZERO] + [COPY] +
                    live() + live() + QUIET + [UNLOCK] + live() + [CLOSE] + live() + [COPY] + live() + live() + QUIET +
                    [COPY] + live() + ZERO + QUIET + [COPY] + ZERO + live() + QUIET,
    "console_formats": [CREATE, OPTION] + live() + opt("windowed output") + [OPTION] + live() + width_opt(5) +
                       [OPTION] + live() + height_opt(3) + fmt("argb4444") + open_() + [SCREATE] + size(2) +
                       size(2) + live() + [LOCK] + live() + [FILL_ONES, UNLOCK] + live() + [COPY] + live() + live() +
                       [UPDATE] + live() + [SHOWN] + live() + [1, 0, CLOSE] + live() + fmt("rgb332") +
                       open_(f=live(1)) + [COPY] + live() + live() + [UPDATE] + live() + [SHOWN] + live() + [1, 0],
    "shown_capacities": WINDOWED + [SHOWN] + live() + [1, 0] + [UPDATE] + live() + [SHOWN] + live() + [1, 2] +
                        [SHOWN] + live() + [1, 3] + [SHOWN] + live() + [0, 5] + [SHOWN | 0x80] + live() + [1, 0] +
                        [SHOWN] + ZERO + [1],
    "keys": WINDOWED + [KEY] + live() + [INJECT] + live() + [0] + [INJECT] + live() + [1] + [KEY] + live() +
            [READ] + live() + [READ] + live() + [READ] + live() + [INJECT] + ZERO + [0] + [INJECT] + live() + [6] +
            [CLOSE] + live() + [KEY] + live() + [READ] + live() + open_() + [READ] + live(),
    "keys_overflow": WINDOWED + sum(([INJECT] + live() + [i % 8] for i in range(20)), []) +
                     sum(([READ] + live() for _ in range(22)), []),
    "modes_listed": [CREATE, MODE] + live() + [0] + [MVALID] + live() + [MODE] + live() + [0] + [MODE] + live() +
                    [1] + [MVALID] + live(1) + [MODE] + live() + [7] + [MVALID] + live(2) + [MODE] + live() + [10] +
                    [MFORMAT] + live(0) + [FQUERY] + live() + [4] + [FDESTROY] + live() + QUIET +
                    [MODE] + live() + [8] + QUIET + [MODE] + live() + [9] + QUIET + [MVALID] + ZERO,
    "modes_end": [CREATE, MODE] + live() + [7] + [MODE] + live() + [10] + [MODE] + live() + [11] + [MVALID] +
                 live() + [MFORMAT] + live() + QUIET + [MODE | 0x80] + live() + list(struct.pack('<i', 1000)),
    "modes_die_with_console": [CREATE, MODE] + live() + [0] + [MFORMAT] + live() + [DESTROY] + live() +
                              [MVALID] + stale(1) + QUIET + [FQUERY] + stale(0) + [0] + QUIET + [MFORMAT] + stale(1) +
                              QUIET,
    "mode_format_surface": [CREATE, MODE] + live() + [0] + [MFORMAT] + live() + [SCREATE] + size(16) + size(16) +
                           live() + [LOCK] + live() + [FILL_ONES, UNLOCK] + live() + [DESTROY] + live() +
                           [LOCK] + live() + [0, UNLOCK] + live(),
    "mode_format_console": [CREATE, OPTION] + live() + opt("windowed output") + [OPTION] + live() + width_opt(8) +
                           [OPTION] + live() + height_opt(8) + [MODE] + live() + [0] + [MFORMAT] + live() +
                           open_() + [UPDATE] + live(),
    "handler_forward_nested": [SDESTROY] + ZERO + nested(2, True) + [LOCK] + ZERO + [0] + nested(1, True) +
                              [FORWARD] + ERR + [TEXT] + ERR + QUIET,
    "handler_default_route": [HANDLER | 0x40, SDESTROY] + ZERO + [FORMAT, 13, 0] + [FORWARD] + value(0x15) +
                             [HANDLER, SDESTROY] + ZERO + FWD,
    "handler_switch_inside": [SDESTROY] + ZERO + nested(3) + [HANDLER | 0x40, LOCK] + ZERO + [0] +
                             [TEXT] + value(5) + [HANDLER, UNLOCK] + ZERO + QUIET,
    "stale_error": [SDESTROY] + ZERO + QUIET + [TEXT] + stale() + QUIET + [FORWARD] + stale() + FWD,
    "deep_nesting": [SDESTROY] + ZERO + nested(1) + [SDESTROY] + ZERO + nested(1, True) + [SDESTROY] + ZERO +
                    nested(1, True) + [SDESTROY] + ZERO + nested(1, True) + [TEXT] + ERR + [FORWARD] + ERR,
    "destroy_inside_handler": WINDOWED + [SCREATE] + size(8) + size(8) + live() + [LOCK] + live() + [FILL_ONES] +
                              [LOCK] + live() + [0] + nested(3) + [UNLOCK] + live() + [SDESTROY] + live() +
                              [DESTROY] + live() + [COPY] + live() + live() + QUIET,
    "two_consoles": WINDOWED + [CREATE, OPTION] + live(1) + opt("windowed output") + [OPTION] + live(1) +
                    width_opt(4) + [OPTION] + live(1) + height_opt(4) + open_(c=live(1)) + [SCREATE] + size(3) +
                    size(3) + live() + [COPY] + live() + live(0) + [COPY] + live() + live(1) + [UPDATE] + live(0) +
                    [UPDATE] + live(1) + [DESTROY] + live(0) + [UPDATE] + live(0),
    "burst_surfaces_modes": burst([0, 60, 10, 123], 4) + typical(b=4, fill=FILL_ONES) + fmt("rgb565") +
                            [SCREATE] + size(64) + size(64) + live(1) + [LOCK] + live() + [FILL_ONES, UNLOCK] + live(),
    "burst_consoles": burst([23, 11, 2, 20], 8) + typical(b=6, w=9, h=9, fill=fill_pattern(2), mode=0) +
                      [MODE] + live() + [1] + [MVALID] + live(1) + [KEY] + live() + [SHOWN] + live() + [1, 0],
    # Found by the fuzzer: a white RGB565 console (the window widens 6-bit green its own way).
    "found_console_565_white": list(base64.b64decode("AAIBAAAAAgEADB8CAQAEFw0nAAAEAQABAAEAABMJAgEAFwEAAhgBABYBAAEABgEBAAYBABsBAAEA")),
    "many_typical": typical(b=0) + typical(b=6, w=3, h=2, fill=fill_pattern(7), mode=0) + typical(b=5, w=1, h=1),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        if name.startswith("seed_"):
            os.remove(os.path.join(out, name))
    for name, data in SEEDS.items():
        with open(os.path.join(out, "seed_" + name), "wb") as f:
            f.write(bytes(b & 0xFF for b in data))
    print(f"wrote {len(SEEDS)} seeds to {out}")


if __name__ == "__main__":
    main()
