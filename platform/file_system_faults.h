#pragma once

// For tests only: makes the calls of the file-system module (file_system.h) that change something on
// disk fail, or stop the program, at a chosen call. Nothing in the program arms it; while it is not
// armed each such call costs one relaxed atomic load.
namespace platform::fs::faults {

enum class Operation {
    Create,
    Write,
    FlushFile,
    FlushFolder,
    SetMode,
    SetOwner,
    Close,
    Rename,
    Link,
    Remove
};

// Thrown at a simulated crash. It is no std::exception, so handlers for errors let it pass; once
// thrown, every later changing call throws it again (or, where the call cannot throw, fails with
// EIO) without touching the disk, so nothing unwinding it can clean up: the disk stays as a killed
// program would leave it.
struct SimulatedCrash
{
};

// From now on counts changing calls; the k-th (1-based) fails with `error` without acting. Calls
// after it work again.
void failAt(long k, int error);
// From now on counts changing calls; the k-th and every later one is a simulated crash.
void crashAt(long k);
// Every call of `operation` fails with `error` without acting (a file system without the feature).
void failAlways(Operation operation, int error);
// Disarms everything and sets the count to 0.
void reset();
// Changing calls counted since the last arming.
long calls();
// Whether the fault armed by failAt or crashAt has happened.
bool fired();

} // namespace platform::fs::faults
