// Prints the first draws of the process-wide generator, one per line.
#include <cstdio>

#include "Random.hpp"

int main()
{
    for (int i = 0; i < 64; ++i) std::printf("%d\n", nuvela::random::rand(1'000'000'007));
    return 0;
}
