// What every folder of the application makes known at start-up: the control classes the skin builder
// creates by name and the hooks one folder hands to another below it. Everything is registered by
// this explicit call, never by a static initialiser, so the program and each test program get the same
// set whatever the linker keeps of the static library.
#pragma once

// Idempotent; the program calls it first thing in main, the test programs before their first test.
void RegisterAppModules();
