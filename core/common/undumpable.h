#pragma once
// A core dump of the host would hold card data and the SMS password in clear: the process asks
// the system to write none, and not to let other processes of the same user read its memory.

void MakeProcessUndumpable();
