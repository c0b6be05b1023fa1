// kelvara-cli: headless access to the meter.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "kelvara-cli: no commands yet\n");
    return 2;
}
