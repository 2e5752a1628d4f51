"""The program's object files, disassembled: the kernel (gray/) holds SSE3
and nothing newer, and the rest of the program nothing beyond its target's
baseline (SSE2 on x86-64, no SSE register at all on 32-bit x86), so that
everything that runs before the processor check runs on any x86 processor
of the target, and the kernel on any with SSE3. No VEX, EVEX or XOP
encoding anywhere. The build lists the object files of everything linked
into the program; a second table proves the checker on tiny objects, each
assembled with one instruction that must be refused (or let through).

The faster kernels of kernels/ are kept off processors without their
instructions twice over: each of their files holds no encoding beyond its
kernel's (AVX2's file no EVEX, the catalogue and the split none beyond
SSE3), and on Linux the unit tests, run on processors qemu emulates without
AVX-512 or AVX2, skip exactly the rows whose kernels need what the
processor lacks, run all others, and pass."""

import os
import re
import subprocess

import harness

MMX = set("""emms movd movq packssdw packsswb packuswb paddb paddw paddd paddsb paddsw paddusb paddusw pand pandn
pcmpeqb pcmpeqw pcmpeqd pcmpgtb pcmpgtw pcmpgtd pmaddwd pmulhw pmullw por psllw pslld psllq psraw psrad psrlw
psrld psrlq psubb psubw psubd psubsb psubsw psubusb psubusw punpckhbw punpckhwd punpckhdq punpcklbw punpcklwd
punpckldq pxor""".split())
SSE = set("""addps addss andnps andps cmpps cmpss comiss cvtpi2ps cvtps2pi cvtsi2ss cvtss2si cvttps2pi cvttss2si
divps divss ldmxcsr maskmovq maxps maxss minps minss movaps movhlps movhps movlhps movlps movmskps movntps movntq
movss movups mulps mulss orps pavgb pavgw pextrw pinsrw pmaxsw pmaxub pminsw pminub pmovmskb pmulhuw prefetchnta
prefetcht0 prefetcht1 prefetcht2 psadbw pshufw rcpps rcpss rsqrtps rsqrtss sfence shufps sqrtps sqrtss stmxcsr
subps subss ucomiss unpckhps unpcklps xorps""".split())
SSE2 = set("""addpd addsd andnpd andpd clflush cmppd cmpsd comisd cvtdq2pd cvtdq2ps cvtpd2dq cvtpd2pi cvtpd2ps
cvtpi2pd cvtps2dq cvtps2pd cvtsd2si cvtsd2ss cvtsi2sd cvtss2sd cvttpd2dq cvttpd2pi cvttps2dq cvttsd2si divpd divsd
lfence maskmovdqu maxpd maxsd mfence minpd minsd movapd movdq2q movdqa movdqu movhpd movlpd movmskpd movntdq movnti
movntpd movq2dq movsd movupd mulpd mulsd orpd paddq pmuludq pshufd pshufhw pshuflw pslldq psrldq psubq punpckhqdq
punpcklqdq shufpd sqrtpd sqrtsd subpd subsd ucomisd unpckhpd unpcklpd xorpd""".split())
SSE3 = set("addsubpd addsubps haddpd haddps hsubpd hsubps lddqu movddup movshdup movsldup fisttp monitor mwait".split())
# The instructions of those sets that name no vector register (others of
# their names, such as LLVM's MOVSD and CMPSD, are string instructions).
WITHOUT_VECTORS = set("""ldmxcsr stmxcsr sfence lfence mfence clflush movnti prefetchnta prefetcht0 prefetcht1
prefetcht2 fisttp monitor mwait""".split())
# Newer instructions on general registers only, which no vector register
# gives away. Not TZCNT: its bytes are REP BSF, which compilers write for any
# processor where a zero input cannot occur (older ones run it as BSF).
BEYOND_SSE3_WITHOUT_VECTORS = set("""popcnt lzcnt crc32 movbe adcx adox rdrand rdseed prefetchw clflushopt
clwb""".split())
# The comparisons' predicates, which the disassemblers write into the name.
COMPARISON = re.compile(r"cmp(?:eq|lt|le|unord|neq|nlt|nle|ord)(ps|ss|pd|sd)\Z")
VECTOR_REGISTER = re.compile(r"\b(?:[xyz]mm[0-9]+|mm[0-7])\b")
PREFIXES = set("rep repz repe repnz repne lock notrack bnd data16 data32 addr16 addr32 cs ds es ss fs gs".split())
LEGACY_PREFIX_BYTES = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}

BASE = "the base instruction set"
ALLOWED = {
    "kernel": {BASE, "MMX", "SSE", "SSE2", "SSE3"},
    "x86-64": {BASE, "MMX", "SSE", "SSE2"},
    "x86-32": {BASE},
    # The faster kernels' own files; VEX holds AVX and AVX2 alike, EVEX is
    # AVX-512's alone. "beyond SSE3" is what the checker calls the VEX
    # kernels' SSSE3 and SSE4 forms, none of which runs on a processor
    # without AVX.
    "AVX2": {BASE, "MMX", "SSE", "SSE2", "SSE3", "VEX", "beyond SSE3"},
    "AVX-512": {BASE, "MMX", "SSE", "SSE2", "SSE3", "VEX", "EVEX", "beyond SSE3"},
}
# The place of each file of the kernels' library, by its name; every other
# file (the catalogue, the stores' choice, the SSE2 kernels) is the kernel's
# place. The sets a place's file must hold at least, that it is the file it
# claims to be.
CATALOGUE_PLACES = [
    (re.compile(r"convert_to_gray_avx2\.cpp\.o(bj)?\Z"), "AVX2", {"VEX"}),
    (re.compile(r"convert_to_gray_avx512[a-z_]*\.cpp\.o(bj)?\Z"), "AVX-512", {"EVEX"}),
]


def instructions(objdump, path):
    """(bytes, mnemonic, operands, line) of every instruction in the object's
    code, in Intel syntax, from GNU's or LLVM's objdump."""
    if "llvm" in os.path.basename(objdump):
        options = ["--x86-asm-syntax=intel"]
    else:
        options = ["-M", "intel", "--insn-width=15"]
    text = subprocess.run([objdump, "-d", *options, path], capture_output=True, check=True).stdout.decode()
    for line in text.splitlines():
        address, colon, rest = line.partition(":")
        if not colon or not re.fullmatch(r"\s*[0-9a-f]+", address):
            continue
        parts = [part.strip() for part in rest.split("\t") if part.strip()]
        if len(parts) < 2 or not re.fullmatch(r"(?:[0-9a-f]{2} ?)+", parts[0]):
            continue
        words = " ".join(parts[1:]).lower().replace(";", " ").split()
        while len(words) > 1 and (words[0] in PREFIXES or words[0].startswith("rex")):
            words.pop(0)
        yield bytes.fromhex(parts[0]), words[0], " ".join(words[1:]), line.strip()


def instruction_set(code, mnemonic, operands):
    """The set an instruction belongs to, as far as the places' rules go."""
    # VEX (C4, C5), EVEX (62) and XOP (8F) come after any legacy prefix;
    # on 32 bits the same first bytes also begin LES, LDS, BOUND and POP.
    at = 0
    while at < len(code) and (code[at] in LEGACY_PREFIX_BYTES or 0x40 <= code[at] <= 0x4F) and at + 1 < len(code):
        at += 1
    encoding = {0xC4: "VEX", 0xC5: "VEX", 0x62: "EVEX", 0x8F: "XOP"}.get(code[at])
    if encoding and mnemonic not in ("les", "lds", "bound", "pop"):
        return encoding
    vectors = VECTOR_REGISTER.search(operands)
    comparison = COMPARISON.match(mnemonic)
    if comparison and vectors:
        return "SSE" if comparison.group(1) in ("ps", "ss") else "SSE2"
    if mnemonic == "pextrw" and "[" in operands:
        return "SSE4.1"
    if mnemonic in MMX and vectors:
        # MMX's operations widened to the SSE registers came with SSE2.
        return "SSE2" if "xmm" in vectors.group() else "MMX"
    for name, members in (("SSE3", SSE3), ("SSE", SSE), ("SSE2", SSE2)):
        if mnemonic in members and (vectors or mnemonic in WITHOUT_VECTORS):
            return name
    if vectors or mnemonic in BEYOND_SSE3_WITHOUT_VECTORS:
        return "beyond SSE3"
    return BASE


def classified(objdump, path):
    """The object's code, line by line, each with the set it belongs to."""
    return [(instruction_set(code, mnemonic, operands), line)
            for code, mnemonic, operands, line in instructions(objdump, path)]


def refusals(found, place):
    """The lines of classified code that the place does not allow, each with
    the set it belongs to."""
    return [f"{line}  [{name}]" for name, line in found if name not in ALLOWED[place]]


def rest_place(target):
    """Where the program's code outside the kernel stands: its target's
    baseline."""
    return "x86-32" if target.row.x86_32 else "x86-64"


def listed(path):
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


class ProgramObjects(harness.Case):
    def test_kernel_holds_sse3_and_nothing_newer(self):
        kernel = listed(self.options.kernel_objects)
        self.assertTrue(kernel, "the build lists no kernel object")
        seen = set()
        for path in kernel:
            with self.subTest(path):
                found = classified(self.options.objdump, path)
                self.assertEqual(refusals(found, "kernel"), [])
                seen |= {name for name, _ in found}
        self.assertIn("SSE3", seen, "no SSE3 seen in the kernel")

    def test_rest_of_the_program_stays_within_the_baseline(self):
        rest = listed(self.options.other_objects)
        # Read from what the build links into the program: main's object is
        # among them, whatever libraries come and go.
        self.assertTrue(any(re.search(r"[/\\]main\.cpp\.o(bj)?\Z", path) for path in rest), rest)
        for path in rest:
            with self.subTest(path):
                self.assertEqual(refusals(classified(self.options.objdump, path), rest_place(self.target)), [])


def catalogue_place(path):
    """The place of a file of the kernels' library, and the sets it must
    hold."""
    for pattern, place, needed in CATALOGUE_PLACES:
        if pattern.search(path):
            return place, needed
    return "kernel", set()


class KernelObjects(harness.Case):
    def test_each_kernel_file_holds_nothing_beyond_its_kernels_instructions(self):
        objects = listed(self.options.catalogue_objects)
        places = {catalogue_place(path)[0] for path in objects}
        self.assertEqual(places, {"kernel", "AVX2", "AVX-512"}, objects)
        for path in objects:
            place, needed = catalogue_place(path)
            with self.subTest(path, place=place):
                found = classified(self.options.objdump, path)
                self.assertEqual(refusals(found, place), [])
                self.assertLessEqual(needed, {name for name, _ in found})


# (qemu's processor, the rows of the kernel tests that must skip, and why):
# no AVX at all; AVX but not AVX2 (the probe's leaf 7); AVX2 but no
# AVX-512, which qemu's emulator has none of.
AVX2_ROWS = {"Avx2", "Avx2Streaming"}
AVX512_ROWS = {"Avx512", "Avx512Blend", "Avx512BlendStreaming"}
EMULATED_CASES = [
    ("qemu64", AVX2_ROWS | AVX512_ROWS),
    ("Haswell,-avx2", AVX2_ROWS | AVX512_ROWS),
    ("Haswell", AVX512_ROWS),
]
REASONS = {**dict.fromkeys(AVX2_ROWS, "this processor lacks AVX2"),
           **dict.fromkeys(AVX512_ROWS, "this processor lacks AVX-512 F or BW")}
# Two of the kernel tests, every row of the catalogue each; the every-colour
# test would take minutes under the emulator.
EMULATED_TESTS = "Contract/GrayKernel.GivesTheTabledGrayForEachColour/*:Contract/GrayKernel.WritesExactlyTheWholeSteps/*"
RESULT = re.compile(r"^\[ +(OK|SKIPPED|FAILED) +\] Contract/GrayKernel\.\w+/(\w+) \(", re.M)


class KernelsOnEmulatedProcessors(harness.Case):
    def test_skips_exactly_the_kernels_the_processor_lacks_instructions_for(self):
        self.linux_only("qemu's user mode runs Linux programs")
        if not self.options.unit_tests:
            self.skipTest("this build has no unit tests")
        if harness.has_sanitizers(self.options.unit_tests):
            self.skipTest("qemu's user mode cannot reserve AddressSanitizer's shadow memory")
        self.assertIsNotNone(harness.QEMU, "qemu-x86_64 is missing; scripts/setup installs it")
        for cpu, skipped in EMULATED_CASES:
            with self.subTest(cpu):
                result = subprocess.run(harness.emulated([self.options.unit_tests, "--gtest_filter=" + EMULATED_TESTS],
                                                         cpu),
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
                output = result.stdout.decode(errors="replace")
                self.assertEqual(result.returncode, 0, output[-3000:] + result.stderr.decode(errors="replace"))
                outcomes = {}
                for outcome, row in RESULT.findall(output):
                    outcomes.setdefault(row, set()).add(outcome)
                self.assertIn("ConvertToGray", outcomes, output[-3000:])
                self.assertEqual({row for row, seen in outcomes.items() if seen == {"SKIPPED"}}, skipped)
                self.assertEqual({row for row, seen in outcomes.items() if seen != {"SKIPPED"} and seen != {"OK"}},
                                 set())
                for row in skipped:
                    self.assertIn(REASONS[row], output)


# Each fixture is one instruction after a harmless move, assembled for the
# target; what the checker must say of it in the kernel and in the rest of
# the program. SSE2 is the baseline of x86-64 only.
ACCEPTED, REFUSED, REFUSED_ON_32_BITS = "accepted", "refused", "refused on 32 bits"
CHECKER_CASES = [
    # (name, instruction in AT&T syntax, in the kernel, in the rest)
    ("integer code", "imul %ecx, %edx", ACCEPTED, ACCEPTED),
    ("a conditional move", "cmovl %edx, %eax", ACCEPTED, ACCEPTED),
    ("x87", "fadd %st(1), %st", ACCEPTED, ACCEPTED),
    ("SSE2 paddd", "paddd %xmm1, %xmm0", ACCEPTED, REFUSED_ON_32_BITS),
    ("SSE2 cvtsi2sd", "cvtsi2sd %eax, %xmm0", ACCEPTED, REFUSED_ON_32_BITS),
    ("SSE mxcsr load, no vector register", "ldmxcsr (%esp)", ACCEPTED, REFUSED_ON_32_BITS),
    ("MMX movd", "movd %eax, %mm0", ACCEPTED, REFUSED_ON_32_BITS),
    ("SSE3 haddps", "haddps %xmm1, %xmm0", ACCEPTED, REFUSED),
    ("SSE3 fisttp, no vector register", "fisttpl (%esp)", ACCEPTED, REFUSED),
    ("SSE3 movddup", "movddup %xmm1, %xmm0", ACCEPTED, REFUSED),
    ("VEX vhaddps", "vhaddps %xmm1, %xmm0, %xmm0", REFUSED, REFUSED),
    ("VEX vmovdqa", "vmovdqa %xmm1, %xmm0", REFUSED, REFUSED),
    ("VEX without a vector register, BMI andn", "andn %eax, %ecx, %edx", REFUSED, REFUSED),
    ("EVEX vpaddd", "vpaddd %zmm1, %zmm2, %zmm3", REFUSED, REFUSED),
    ("XOP vprotd", "vprotd $1, %xmm1, %xmm0", REFUSED, REFUSED),
    ("SSSE3 pshufb", "pshufb %xmm1, %xmm0", REFUSED, REFUSED),
    ("SSSE3 pshufb on MMX", "pshufb %mm1, %mm0", REFUSED, REFUSED),
    ("SSSE3 palignr", "palignr $4, %xmm1, %xmm0", REFUSED, REFUSED),
    ("SSE4.1 pmulld", "pmulld %xmm1, %xmm0", REFUSED, REFUSED),
    ("SSE4.1 pminsd", "pminsd %xmm1, %xmm0", REFUSED, REFUSED),
    ("SSE4.1 pextrw to memory", "pextrw $1, %xmm0, (%esp)", REFUSED, REFUSED),
    ("SSE4.1 roundss", "roundss $1, %xmm1, %xmm0", REFUSED, REFUSED),
    ("SSE4.2 crc32, no vector register", "crc32l %eax, %ecx", REFUSED, REFUSED),
    ("POPCNT", "popcnt %eax, %ecx", REFUSED, REFUSED),
    ("AES", "aesenc %xmm1, %xmm0", REFUSED, REFUSED),
]
# On 32 bits these first bytes are old instructions, not VEX or EVEX.
CHECKER_CASES_32_BITS = [
    ("LES, whose first byte is VEX's", "les (%eax), %eax", ACCEPTED, ACCEPTED),
    ("LDS, whose first byte is VEX's", "lds (%eax), %eax", ACCEPTED, ACCEPTED),
]


class Checker(harness.Case):
    def assemble(self, name, instruction):
        source = self.write(name + ".s", f".text\nmov %eax, %ecx\n{instruction}\n".encode())
        path = self.path(name + ".o")
        subprocess.run([self.options.compiler, "-c", "-x", "assembler", source, "-o", path],
                       capture_output=True, check=True)
        return path

    def test_refuses_each_instruction_beyond_its_place(self):
        x86_32 = self.target.row.x86_32
        rest = rest_place(self.target)
        cases = CHECKER_CASES + (CHECKER_CASES_32_BITS if x86_32 else [])
        for number, (name, instruction, in_kernel, in_rest) in enumerate(cases):
            found = classified(self.options.objdump, self.assemble(f"case{number}", instruction))
            for place, expected in (("kernel", in_kernel), (rest, in_rest)):
                with self.subTest(name, place=place):
                    refused = refusals(found, place)
                    if expected == REFUSED or (expected == REFUSED_ON_32_BITS and x86_32):
                        # The instruction itself, after the two bytes of the move.
                        self.assertEqual(len(refused), 1, refused)
                        self.assertRegex(refused[0], r"\A2:")
                    else:
                        self.assertEqual(refused, [])


if __name__ == "__main__":
    harness.main("--objdump", "--compiler", "--kernel-objects", "--other-objects", "--catalogue-objects",
                 "--unit-tests")
