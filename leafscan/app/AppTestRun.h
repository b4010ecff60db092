// The run of an application test program: the same registrations as the program, then the tests, then
// the end of every online worker. Test programs with a main of their own call it.
#pragma once

int RunApplicationTests(int& argc, char** argv);
