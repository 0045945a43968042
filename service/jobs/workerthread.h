#pragma once
// Base of the service's job threads: made suspended with its two numbers, started once,
// and freed by its own thread when the work ends. Nobody keeps a reference to it.

#include <cstdint>

class TWorkerThread {
  public:
    TWorkerThread(int32_t wpara, int32_t lpara) : Fwparam(wpara), Flparam(lpara) {}
    virtual ~TWorkerThread() = default;
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    // Runs Execute on a thread of its own, which deletes the object at its end. After a
    // successful Start the caller must not touch the object again; if Start throws, the
    // object is still the caller's.
    void Start();

    const int32_t Fwparam;
    const int32_t Flparam;

  protected:
    // The job. An exception that escapes it ends the thread quietly.
    virtual void Execute() = 0;

  private:
    static void run(TWorkerThread* thread);
};

// Makes a job thread of class T and starts it.
template <class T>
void startworker(int32_t wpara, int32_t lpara) {
    auto* thread = new T(wpara, lpara);
    try {
        thread->Start();
    } catch (...) {
        delete thread;
        throw;
    }
}
