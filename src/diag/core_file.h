#pragma once

#include <string>

#include "diag/process_snapshot.h"

// Writes a snapshot as an ELF core file that gdb opens beside the program: a note segment
// (each thread's NT_PRSTATUS and NT_FPREGSET, NT_PRPSINFO, NT_SIGINFO, NT_AUXV and the file
// mappings NT_FILE) and one load segment per kept memory range. The ELF structure is made by
// libelf; `fd` is open for writing and positioned anywhere. False with `error` set on failure.
bool WriteCoreFile(int fd, const ProcessSnapshot& snapshot, std::string* error);

// The note segment's bytes, in the order the kernel writes its own cores.
std::string BuildCoreNotes(const ProcessSnapshot& snapshot);
