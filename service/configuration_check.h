#pragma once
// TermbridgeService -check: the configuration the service would run with, and what is wrong
// with it, without starting anything.

// Prints the settings and one line per warning on standard output; 0 when there is nothing to
// warn about, 1 otherwise.
int CheckConfiguration();
