#!/usr/bin/env python3
"""What the message thread did in each stall of a random-input run (bench_random --perf).

usage: bench/random/stalls.py FOLDER [--longest N] [--at NS] [--frames N] [--by-processor]

Reads FOLDER/stalls.txt, FOLDER/actions.txt and FOLDER/perf.data (perf script must be on the path).
For each of the N longest stalls no probe caused (or the one posted at NS): its length, the action
before it, the samples inside it and the functions on most of their stacks (inclusive, in
samples), and the commonest innermost frames; how often the thread was switched out, and in
which state (R: taken off a busy processor; S, D: waiting). --by-processor picks the stalls with
the most samples on the processor instead of the longest. Then the same over all stalls.
"""
import collections
import re
import subprocess
import sys


HEADER = re.compile(r"^\s*(\d+\.\d+):\s*(\S+):\s*(.*)$")


def read_actions(folder):
    actions = []
    with open(f"{folder}/actions.txt") as file:
        for line in file:
            at, _, text = line.rstrip("\n").partition(" ")
            actions.append((int(at), text))
    return actions


def read_stalls(folder, actions):
    probes = []
    for at, text in actions:
        if text == "probe done" and probes:
            probes[-1][1] = at
        elif text.startswith("probe "):
            probes.append([at, 1 << 62])
    stalls = []
    with open(f"{folder}/stalls.txt") as file:
        for line in file:
            posted, ran = map(int, line.split())
            if any(start < ran and end > posted for start, end in probes):
                continue
            before = [(posted - at, text) for at, text in actions
                      if at <= posted and not text.startswith(("probe", "learnt"))]
            stalls.append((ran - posted, posted, ran, before[-3:]))
    return stalls


def read_samples(folder):
    """(time ns, [frames innermost first]); a switch away starts with its "[switched out ...]" frame."""
    text = subprocess.run(["perf", "script", "-i", f"{folder}/perf.data", "-F", "time,event,trace,ip,sym", "--ns"],
                          stderr=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, check=True).stdout
    samples = []
    current = None
    for line in text.splitlines():
        if not line.strip():
            if current:
                samples.append(current)
            current = None
        elif match := HEADER.match(line):
            # A switch away from the thread is a frame of its own: what it blocked in, and how.
            time, event, trace = match.groups()
            frames = []
            if event.startswith("sched:"):
                state = re.search(r"prev_state=(\S+)", trace)
                frames.append(f"[switched out, state {state.group(1) if state else '?'}]")
            current = (int(round(float(time) * 1e9)), frames)
        elif current is not None:
            parts = line.strip().split(" ", 1)
            if parts[0].startswith("ffffffff"):
                continue  # the kernel's frames: the switch frame says where the thread went
            symbol = parts[1] if len(parts) > 1 else parts[0]
            symbol = symbol.rsplit("+0x", 1)[0]
            current[1].append(symbol)
    if current:
        samples.append(current)
    samples.sort()
    return samples


def short(symbol, width=150):
    return symbol if len(symbol) <= width else symbol[: width - 3] + "..."


def describe(samples, frames, indent="    "):
    switches = collections.Counter(stack[0] for _, stack in samples if stack and stack[0].startswith("[switched"))
    running = [sample for sample in samples if not sample[1] or not sample[1][0].startswith("[switched")]
    print(f"{indent}{len(running)} samples on the processor; switched out: "
          + (", ".join(f"{count} x {what[1:-1]}" for what, count in switches.most_common()) or "never"))
    inclusive = collections.Counter()
    innermost = collections.Counter()
    for _, stack in samples:
        for symbol in set(stack):
            inclusive[symbol] += 1
        innermost[" <- ".join(short(s, 60) for s in stack[:3])] += 1
    ours = [(count, symbol) for symbol, count in inclusive.items()
            if any(key in symbol for key in ("velk::", "quarn::", "Rml::", "tovlin::"))]
    ours.sort(reverse=True)
    for count, symbol in ours[:frames]:
        print(f"{indent}{count:5d} {short(symbol)}")
    print(f"{indent}innermost:")
    for text, count in innermost.most_common(5):
        print(f"{indent}{count:5d} {text}")


def main():
    folder = sys.argv[1]
    longest = 10
    at = None
    frames = 25
    by_processor = False
    arguments = sys.argv[2:]
    while arguments:
        name = arguments.pop(0)
        if name == "--longest":
            longest = int(arguments.pop(0))
        elif name == "--at":
            at = int(arguments.pop(0))
        elif name == "--by-processor":
            by_processor = True
        elif name == "--frames":
            frames = int(arguments.pop(0))
    actions = read_actions(folder)
    stalls = sorted(read_stalls(folder, actions), reverse=True)
    samples = read_samples(folder)
    times = [time for time, _ in samples]
    import bisect

    def inside(posted, ran):
        return samples[bisect.bisect_left(times, posted):bisect.bisect_right(times, ran)]

    def running(stall):
        return sum(1 for _, stack in inside(stall[1], stall[2]) if not stack or not stack[0].startswith("[switched"))

    chosen = [s for s in stalls if at is None or s[1] == at]
    if by_processor:
        chosen.sort(key=running, reverse=True)
    chosen = chosen[:longest]
    print(f"{len(stalls)} stalls of 8 ms or more; {len(samples)} samples of the message thread")
    for length, posted, ran, before in chosen:
        taken = inside(posted, ran)
        print(f"\nstall {length / 1e6:.1f} ms posted at {posted}, {len(taken)} samples; before it:")
        for ago, text in before:
            print(f"    {ago / 1e9:7.2f} s before: {text}")
        describe(taken, frames)
    everything = [sample for _, posted, ran, _ in stalls for sample in inside(posted, ran)]
    print(f"\nall stalls together ({sum(s[0] for s in stalls) / 1e6:.0f} ms, {len(everything)} samples):")
    describe(everything, frames)


if __name__ == "__main__":
    main()
