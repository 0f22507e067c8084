#pragma once
// Starting outside programs and waiting for them without blocking the user interface.
// A program is always started from an argument vector: no shell ever sees the arguments,
// so nothing in them (blanks, quotes, ";", "$") can change what runs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvel::process {

// The exit code a process reports while it is still running.
inline constexpr uint32_t kStillActive = 259;

// A started child process. Move-only: exactly one object reaps the child.
class Process {
public:
    // Starts argv[0] with the arguments argv[1..]. A name without "/" is looked up in PATH;
    // `working_dir`, when not empty, becomes the child's current folder.
    // Throws VbError 5 for an empty vector, 53 when the program does not exist or cannot be
    // executed as a program, 70 when it may not be executed, 76 when `working_dir` is missing.
    static Process start(const std::vector<std::string>& argv, const std::filesystem::path& working_dir = {});

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Reaps the child if it has ended; a child still running is left to run on its own.
    ~Process();

    // The child's process id.
    int pid() const { return pid_; }
    // Polls without blocking: kStillActive while the child runs, else its exit status
    // (0..255), or 128 + the signal number when a signal ended it. Never throws.
    uint32_t exit_code();
    // Blocks until the child ends and returns its exit code as exit_code() does.
    uint32_t wait();

private:
    explicit Process(int pid) : pid_(pid) {}
    int pid_ = -1;
    bool ended_ = false;
    uint32_t code_ = kStillActive;
};

// Keeps this process from ever leaving a core dump, and other processes of the same user from
// reading its memory: what it holds (a typed password, a private key) never reaches a file.
// Children it starts inherit the zero core size. Returns false when either could not be set.
bool disable_core_dumps();

// For its life, keeps this process from leaving a core dump and other processes of the same
// user from reading its memory, then puts back the state it found: for a secret held for a
// while (a password, a decrypted key) in a process that may otherwise dump. Wipe the secret's
// copies before the guard ends. Never throws.
class SecretHeld {
public:
    SecretHeld();
    ~SecretHeld();
    SecretHeld(const SecretHeld&) = delete;
    SecretHeld& operator=(const SecretHeld&) = delete;

private:
    int dumpable_before_;
};

// The allocator's settings in every process (one_heap.cpp): blocks from this size on are mapped
// apart from the heap, and this much free room on the heap's top is kept when the top goes back.
constexpr size_t kMappedApartFrom = size_t{32} << 20;
constexpr size_t kKeptTop = size_t{64} << 20;

// Hands back to the system the memory that this process has freed and keeps for its next use
// (the allocator's free pages, wherever they lie in its heap, the small blocks it caches for the
// calling thread first put back among them). For the end of a long job, when the program waits
// for the user: without it the program would stay at the job's peak.
void return_freed_memory();
// Adds a step that return_freed_memory runs before the allocator's own hand-back: a layer that
// keeps freed pages of its own for its next use hands them back there. Steps are never removed.
void also_return_freed(void (*step)());
// Marks the heap, as far as it reaches now, for huge pages (`on`) or unmarks it. Marked, the
// heap's pages that the system lends afresh (the free pages handed back above included) fault
// 2 MB at a time wherever a whole 2 MB of them is free, rather than 4 KB at a time: for the start
// of work that fills much of the heap. return_freed_memory unmarks it, so that the system does not
// merge what the heap keeps into whole huge pages again while the program waits. Returns false
// when the heap's bounds could not be read.
bool mark_heap_for_huge_pages(bool on);

// Gives the user interface a turn (VB's DoEvents): runs the hook installed with
// set_yield_hook, or nothing when none is installed. The program installs one that processes
// pending window events; tests may install a counter.
void yield_to_events();
// Installs the hook that yield_to_events runs; an empty function removes it.
// Returns the previous hook, so that a caller can restore it.
std::function<void()> set_yield_hook(std::function<void()> hook);

}  // namespace korvel::process
