#pragma once
// Work that may take seconds (stopping the link, a print job) runs on a thread of its own while
// the windows keep painting; typed keys and clicks wait until it is done.

#include <functional>

void RunBesideTheWindow(const std::function<void()>& work);
