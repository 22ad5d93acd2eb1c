// Moves every function linked after this file by TEVALON_BENCH_CODE_OFFSET bytes.
//
// Short loops and branches run at different speeds depending on where they fall
// within the processor's fetch lines, so one link of the benchmark can favour
// the engine or the hand loop by several percent. bench/layout-sweep.sh builds
// the benchmark at several offsets and reports the spread, so that a ratio is
// not one link's luck.

#ifndef TEVALON_BENCH_CODE_OFFSET
#define TEVALON_BENCH_CODE_OFFSET 0
#endif

#define TEVALON_TEXT(x) #x
#define TEVALON_SKIP(bytes) ".skip " TEVALON_TEXT (bytes) ", 0xcc\n"

#if TEVALON_BENCH_CODE_OFFSET > 0
__asm__(".text\n"
        ".balign 64\n"
        "tevalonBenchCodeOffset:\n" TEVALON_SKIP (TEVALON_BENCH_CODE_OFFSET));
#endif
