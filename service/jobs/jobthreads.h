#pragma once
// The jobs of the job runner. Each reads the roots and the command port of its context and
// writes its progress to the service log.

#include "service/jobs/workerthread.h"

// Moves every file of tenant Fwparam's folder into tenant Flparam's folder, then posts
// "istverschoben".
class TVerschiebenThread : public TWorkerThread {
  public:
    using TWorkerThread::TWorkerThread;

  protected:
    void Execute() override;
};

// Copies every file of tenant Fwparam's folder into tenant Flparam's folder, verified,
// then posts "istkopiert".
class TKopierenThread : public TWorkerThread {
  public:
    using TWorkerThread::TWorkerThread;

  protected:
    void Execute() override;
};

// Deletes the folder of tenant Flparam. Sends no notice.
class TVZLoeschenThread : public TWorkerThread {
  public:
    using TWorkerThread::TWorkerThread;

  protected:
    void Execute() override;
};

// Packs tenant Fwparam's data file into a new dated archive in its backup folder, then
// posts "backupfertig" with Flparam as the tenant's new status. Without a data file the job
// ends without archive and notice, so older backups are never pruned in favour of an empty
// one.
class TBackupThread : public TWorkerThread {
  public:
    using TWorkerThread::TWorkerThread;

  protected:
    void Execute() override;
};

// Unpacks the key-data archive beside the program flat into "Sk99999" of the current-data
// root, replacing files of the same name. Silent: no log line, no notice, errors dropped.
class THoleEckdatenThread : public TWorkerThread {
  public:
    using TWorkerThread::TWorkerThread;

  protected:
    void Execute() override;
};
