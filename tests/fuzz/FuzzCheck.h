#pragma once
// What a fuzz target asserts besides "no crash": a broken rule aborts, so libFuzzer saves the
// input like any other fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);

#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                         \
        if (! (condition))                                                                       \
        {                                                                                        \
            std::fprintf (stderr, "rule broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (false)
