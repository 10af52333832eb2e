#include "tvxconv.h"
int main() { return 1; }
