// The process entry: everything happens in zx_main.
#include "applets/applets.h"

int main(int argc, char** argv) { return zx_main(argc, argv); }
