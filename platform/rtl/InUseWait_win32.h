#pragma once

#include <functional>

namespace rtl {

// Called, when set, before each pause of a wait for a target in use (ProbeReplaceable,
// TReplacementFile::Commit), on the waiting thread: a caller can see that the wait happens and end
// what it waits for at a point of its choosing instead of after a guessed time. Process-wide; set and
// cleared while no such wait runs. An empty function clears it.
void SetInUseWaitObserver(std::function<void()> observer);

}  // namespace rtl
