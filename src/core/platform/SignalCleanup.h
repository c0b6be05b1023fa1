#pragma once
// Temporary files that must not outlive a process told to stop. SIGTERM (a shutdown, `kill`)
// and SIGINT (Ctrl+C) end a program without running destructors, so a write in progress would
// leave its temporary behind (tens of MB for a large save) until the next save of that name
// sweeps it. The writers register each temporary while it exists; on such a signal every one
// registered is removed, and the signal then ends the process as it would have.
//
// Contract:
// - The handlers are installed on the first registerTemporary(), and only for a signal whose
//   disposition is still the default one: a program that handles the signal itself (to stop
//   cleanly, as kelvara-cli monitor does) keeps its handler, and its clean exit removes the
//   temporaries through their owners. Signals: SIGTERM and SIGINT, SIGHUP where it exists.
// - At most kMaxTemporaries paths are held at once, each shorter than kMaxTemporaryPath bytes;
//   a temporary beyond that is simply not registered (the next save's sweep still removes it).
// - The handler only reads the table and calls the system's unlink, both safe in a signal
//   handler; registering and unregistering may happen on any thread.

#include <cstddef>
#include <string>

namespace platform {

inline constexpr std::size_t kMaxTemporaries = 64;
inline constexpr std::size_t kMaxTemporaryPath = 4096;

// Registers Path; returns the slot to unregister, or -1 when it is not held (table full, path
// too long).
int registerTemporary(const std::string &Path);
// Forgets a slot (the temporary was renamed or removed). -1 is ignored.
void unregisterTemporary(int Slot);

} // namespace platform
