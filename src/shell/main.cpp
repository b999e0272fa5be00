/*
 * Hands the process command line to StartProgram, which does not return.
 */
#include "shell/startup.h"

int main(int argc, char** argv)
{
    StartProgram(argc, argv);
}
