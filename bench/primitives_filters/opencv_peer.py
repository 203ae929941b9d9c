#!/usr/bin/python3
"""Times OpenCV's single-threaded medianBlur and bilateralFilter on the same
24-megapixel float plane as bench/primitives_filters, right after running
that benchmark's median and bilateral cases, and prints both side by side.

    opencv_peer.py BUILD/bench/primitives_filters/primitives_filters_bench

OpenCV (python3-opencv) is only a peer for this measurement; nothing of the
program uses it. Its float medianBlur takes masks 3 and 5 only.
"""
import json
import subprocess
import sys
import time

import cv2
import numpy as np

W, H = 6048, 4032


def noisy_plane(w, h):
    # The benchmark's plane: a smooth gradient plus a linear-congruential
    # noise term, the same values on every run.
    y, x = np.mgrid[0:h, 0:w]
    base = ((x * 5 + y * 3) % 4000).astype(np.float32) / np.float32(5000.0)
    n = w * h
    s = np.empty(n, dtype=np.uint64)
    state = 1
    # The generator is sequential; step it in blocks with its affine powers.
    a, c, m = 1664525, 1013904223, 1 << 32
    block = 1 << 16
    aj = np.empty(block, dtype=np.uint64)
    cj = np.empty(block, dtype=np.uint64)
    pa, pc = 1, 0
    for j in range(block):
        pa, pc = (pa * a) % m, (pc * a + c) % m
        aj[j], cj[j] = pa, pc
    for start in range(0, n, block):
        k = min(block, n - start)
        s[start:start + k] = (aj[:k] * np.uint64(state) + cj[:k]) % np.uint64(m)
        state = int(s[start + k - 1])
    noise = (s >> np.uint64(20)).astype(np.float32) / np.float32(40960.0)
    return (base + noise.reshape(h, w)).astype(np.float32)


def median_of(fn, repeats=3):
    # The median of a few runs, as the benchmark's aggregate reports it.
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return sorted(times)[len(times) // 2]


def main():
    bench = sys.argv[1]
    out = subprocess.run([bench, "--benchmark_filter=BM_median/-1/[35]$|BM_bilateral_tile/-1/[23]$",
                          "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    ours = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            ours[b["run_name"]] = b["real_time"] / 1000.0  # ms -> s
    cv2.setNumThreads(1)
    plane = noisy_plane(W, H)
    rows = []
    for m in (3, 5):
        t = median_of(lambda: cv2.medianBlur(plane, m))
        rows.append((f"median {m}x{m}", ours.get(f"BM_median/-1/{m}"), t))
    for r in (2, 3):
        # Radius r: a window 2r + 1 across, the benchmark's value and spatial
        # variances (0.002 and 4) as sigmas.
        t = median_of(lambda: cv2.bilateralFilter(plane, 2 * r + 1, 0.002 ** 0.5, 2.0))
        rows.append((f"bilateral r{r}", ours.get(f"BM_bilateral_tile/-1/{r}"), t))
    print(f"{'case (24 MP float, one thread)':32} {'ours s':>9} {'OpenCV s':>9} {'ratio':>7}")
    for name, mine, theirs in rows:
        ratio = mine / theirs if mine else float("nan")
        print(f"{name:32} {mine if mine else float('nan'):9.3f} {theirs:9.3f} {ratio:7.2f}")


if __name__ == "__main__":
    main()
