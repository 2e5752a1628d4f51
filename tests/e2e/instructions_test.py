"""The program's object files, disassembled: only the kernel's use SSE3 (and,
for the 32-bit build, any SSE register at all), so that everything that runs
before the processor check runs on any x86 processor of the target."""

import re
import subprocess

import harness

# Every SSE3 instruction.
SSE3 = re.compile(rb"\t(addsubp[sd]|hadd[p][sd]|hsubp[sd]|lddqu|movddup|movshdup|movsldup|fisttp[sl]?l?|monitor|mwait)\b")
SSE_REGISTER = re.compile(rb"%xmm[0-9]")


def disassembly(path):
    return subprocess.run([harness.Case.options.objdump, "-d", path], capture_output=True, check=True).stdout


def objects(listed):
    return [path for path in listed.split(";") if path]


class KernelInstructions(harness.Case):
    def test_only_the_kernel_uses_sse3(self):
        kernel = objects(self.options.kernel_objects)
        self.assertTrue(any(SSE3.search(disassembly(path)) for path in kernel), "no SSE3 seen in the kernel")
        # 64-bit x86 always has SSE2; a 32-bit processor may lack even SSE.
        forbidden = SSE_REGISTER if self.target.row.x86_32 else SSE3
        for path in objects(self.options.other_objects):
            with self.subTest(path):
                used = sorted({line.strip().decode() for line in disassembly(path).splitlines()
                               if forbidden.search(line)})
                self.assertEqual(used, [])


if __name__ == "__main__":
    harness.main("--objdump", "--kernel-objects", "--other-objects")
