// The program entry: the start-up sequence, the message loop and the orderly end.
#pragma once

// Runs the program; returns the exit code.
int WinMain(int argc, char** argv);
