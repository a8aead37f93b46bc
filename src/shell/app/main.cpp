// Wires the program together; the start-up order lives in shell/StartUp.
#include "shell/StartUp.h"

int main(int argc, char* argv[]) { return VxcResetSampleDataMain(argc, argv); }
