#pragma once
// The link's pauses (150 ms before each answer, 10 ms after each frame, 7 ms after an empty
// read) only set the pinpad's pace; in a fuzz target they would hold it to a few inputs a
// second. A thread that asks for it skips every sleep from then on; the others, libFuzzer's
// among them, sleep as usual.

// Every std::this_thread::sleep_for of the calling thread returns at once from now on.
void SkipPausesInThisThread();
