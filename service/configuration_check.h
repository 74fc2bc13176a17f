#pragma once
// TermbridgeService -check: the configuration the service would run with, and what is wrong
// with it, without starting anything.

// Prints the settings and the warnings on standard output, problems on standard error; 0 when
// there is nothing to warn about, 1 otherwise.
int CheckConfiguration();
