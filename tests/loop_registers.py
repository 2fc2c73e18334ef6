#!/usr/bin/env python3
"""Fails when the plotting loop of a built program touches the stack.

Usage: loop_registers.py BINARY [--skip REASON]

The loop computes a pass in a few nanoseconds, and its speed hangs on the
compiler keeping the recurrence and the window in registers: once a
double more was live across it, g++ kept x and y on the stack and the loop
took 2.5 times as long. The loop is found in the disassembly by kbhit's
count of passes, a decrement stored to bgi::polls_left; it runs from the
head of the loop to the jmp back to it, the way a pass goes when nothing
rare happens. Any operand addressed through %rsp in it fails the check. --skip:
the build is not the optimised x86-64 one this speaks of, so print why and
exit 77."""

import re
import subprocess
import sys

INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
BRANCH_TARGET = re.compile(r"^([0-9a-f]+) <")


def functions(disassembly):
    """Each function's instructions as (address, mnemonic, operands)."""
    name, body = None, []
    for line in disassembly.splitlines():
        start = FUNCTION.match(line)
        if start:
            if name is not None:
                yield name, body
            name, body = start.group(1), []
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and name is not None:
            address, mnemonic, operands = instruction.groups()
            body.append((int(address, 16), mnemonic, operands))
    if name is not None:
        yield name, body


def pass_count_decrements(body):
    """Where a register is counted down by one and stored to polls_left."""
    found = []
    for (address, mnemonic, operands), (_, next_mnemonic, next_operands) in zip(body, body[1:]):
        decrement = re.fullmatch(r"sub\s*\$0x1,(%\w+)", mnemonic + " " + operands) or (
            mnemonic == "dec" and re.fullmatch(r"(%\w+)", operands)
        )
        if not decrement:
            continue
        register = decrement.group(1)
        if next_mnemonic == "mov" and next_operands.startswith(register + ",") and (
            "<bgi::polls_left>" in next_operands
        ):
            found.append(address)
    return found


def branch_target(mnemonic, operands):
    if not mnemonic.startswith("j"):
        return None
    target = BRANCH_TARGET.match(operands)
    return int(target.group(1), 16) if target else None


def loop_around(body, decrement):
    """The pass that holds `decrement`: from the loop's head, the target of
    the first jmp after it back to it or before, to that jmp. Paths the
    compiler laid out elsewhere, rare ones, are not in it."""
    for address, mnemonic, operands in body:
        target = branch_target(mnemonic, operands)
        if address > decrement and mnemonic == "jmp" and target is not None and target <= decrement:
            return [i for i in body if target <= i[0] <= address]
    return []


def main():
    if "--skip" in sys.argv:
        print("SKIP: " + sys.argv[sys.argv.index("--skip") + 1])
        return 77
    disassembly = subprocess.run(
        ["objdump", "-d", "--no-show-raw-insn", "-C", sys.argv[1]],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    loops = []
    for name, body in functions(disassembly):
        for decrement in pass_count_decrements(body):
            loops.append((name, loop_around(body, decrement)))
    if len(loops) != 1 or not loops[0][1]:
        print(f"FAIL: expected one plotting loop counting down bgi::polls_left, found {len(loops)}")
        return 1
    name, loop = loops[0]
    on_stack = [i for i in loop if "(%rsp" in i[2]]
    listing = "\n".join(f"  {a:x}: {m} {o}" for a, m, o in loop)
    if on_stack:
        print(f"FAIL: the plotting loop in {name} uses the stack {len(on_stack)} times:")
        print("\n".join(f"  {a:x}: {m} {o}" for a, m, o in on_stack))
        print("The loop:\n" + listing)
        return 1
    print(f"The plotting loop in {name}, {len(loop)} instructions, all in registers:\n" + listing)
    return 0


if __name__ == "__main__":
    sys.exit(main())
