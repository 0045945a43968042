#pragma once
// The commands that order background jobs, and the completion notices the jobs send back.
// Like every command they run with the tenant table locked and check each tenant number
// against the table before they change anything.

#include <string>

#include "service/commands.h"

std::string cmdCdbackup(const CommandRequest& request);
std::string cmdAutobackup(const CommandRequest& request);
std::string cmdVerschieben(const CommandRequest& request);
std::string cmdKopieren(const CommandRequest& request);
std::string cmdDateienloeschen(const CommandRequest& request);
std::string cmdIstverschoben(const CommandRequest& request);
std::string cmdIstkopiert(const CommandRequest& request);
std::string cmdBackupfertig(const CommandRequest& request);
