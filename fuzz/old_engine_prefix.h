// Put before the old engine's sources when the differential fuzzer compiles
// them: its printing goes to tvxold_printf, which collects the lines
// instead (the fuzzer defines it). <cstdio> comes first, since it undefines
// any printf macro.
#pragma once
#include <cstdio>

int tvxold_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
namespace std {
using ::tvxold_printf;
}
#define printf tvxold_printf
