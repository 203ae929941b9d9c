#include <cstdio>

int main(int argc, char** argv)
{
    (void)argv;
    std::printf("kelvane: nothing to convert yet (%d argument(s) given)\n", argc - 1);
    return 0;
}
