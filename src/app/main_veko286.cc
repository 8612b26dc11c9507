#include "app/scrambler.h"

int main() { return veko::run_scrambler(veko::veko286_profile()); }
