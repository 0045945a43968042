#pragma once
// Starting the job threads. A starter makes the thread, lets it free itself and starts it;
// the caller does not wait.

#include <cstdint>

// Job codes of dispatchjob.
inline constexpr int32_t jobMove = 1525;
inline constexpr int32_t jobCopy = 1526;
inline constexpr int32_t jobBackup = 1527;
inline constexpr int32_t jobDelete = 1529;
inline constexpr int32_t jobCdRequested = 1544;
inline constexpr int32_t jobCdAfterBackup = 1547;

void startmovejob(int32_t q, int32_t z);
void startcopyjob(int32_t q, int32_t z);
// s: the status the tenant is to get when the backup is done.
void startbackupjob(int32_t n, int32_t s);
// Moves the process's current directory one level up first; throws std::system_error when
// that fails, and then starts nothing.
void startdeletejob(int32_t q, int32_t n);
// p 1: prune the imaged backups after a successful image; n: the tenant, 0 for all backups.
void startcdjob(int32_t p, int32_t n);
void startkeydatajob(int32_t wpara, int32_t lpara);

// Starts the job of code with a and c passed on unchanged; any other code starts nothing.
void dispatchjob(int32_t code, int32_t a, int32_t c);
