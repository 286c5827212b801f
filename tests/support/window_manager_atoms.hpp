#pragma once
// Stands in for a window manager on a bare virtual display (see the .cpp):
// the GUI tests, drivers and window benchmarks call it once at start.

// Creates the atoms and returns the open connection that keeps them; null
// without a display.
void* createWindowManagerAtoms();
void closeWindowManagerAtoms(void* keeper);

// The program, an application of the framework's, gets the framework's X
// error handler, which ignores a request on a window that went meanwhile; a
// test run is not such an application, and Xlib's default handler would end
// the whole run at the first such error. Called before the framework starts.
void ignoreXErrorsAsTheProgramDoes();
