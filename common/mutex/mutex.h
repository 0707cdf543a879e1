// CMutex: an inter-process lock on one System V semaphore.
//
// Several programs of the package (and several runs of one program) serialise
// work such as writing one log file by locking the semaphore keyed on a path
// (ftok with the character 'S'). SEM_UNDO gives the count back when a process
// dies while holding the lock. Operations report through their results and log
// nothing. One object is not meant to be shared between threads.
//
// Anybody can compute a key, so a semaphore found at it is used only when it
// was created by this process's effective user (root for the tools) and gives
// no access to anybody else (mode 0600); otherwise `init` fails and the
// caller goes on without the lock. The creator gives the semaphore its value
// with semop, which marks it as initialised (sem_otime); a semaphore still
// unmarked after a grace period belongs to a creator that died in between
// and is given its value by the next user. Waiting for the lock is bounded by
// a wait limit.
#ifndef QUARN_COMMON_MUTEX_H
#define QUARN_COMMON_MUTEX_H

#include <sys/types.h>

class CMutex {
 public:
  /// Stores the fields; touches no semaphore. Negative counts become 0.
  CMutex(const char* path, int initValue, bool removeOnDestroy);
  virtual ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  /// How long lock(true) waits by default, in milliseconds.
  static constexpr unsigned kDefaultWaitMs = 10000;
  /// How long a semaphore may stay without its value before it is recovered.
  static constexpr unsigned kInitGraceMs = 1000;

  /// Creates (value = initial count) or attaches to the semaphore. With key 0
  /// the key is ftok(path, 'S'); false when that or semget fails, or when the
  /// semaphore found is not one of ours (other creator or owner, other mode).
  bool init(int key);
  /// Takes the lock; with wait false fails at once when it is taken, with
  /// wait true fails (errno EAGAIN) when it is still taken after the wait
  /// limit.
  bool lock(bool wait);
  /// Sets the wait limit of lock(true) in milliseconds (0: do not wait).
  void setWaitLimit(unsigned milliseconds) { m_waitMs = milliseconds; }
  /// Gives the lock back.
  bool release();
  /// Deletes the semaphore for every process (after `seconds` when
  /// waitForWaiters and someone waits).
  bool remove(bool waitForWaiters, unsigned seconds);

  int id() const { return m_semId; }
  key_t key() const { return m_key; }

 private:
  char* m_path;
  key_t m_key;
  int m_semId;
  int m_initValue;
  bool m_removeOnDestroy;
  unsigned m_waitMs = kDefaultWaitMs;

  bool acceptExisting();
};

/// Holds a CMutex for a scope when `lock` succeeds; `locked()` tells.
class CMutexLock {
 public:
  CMutexLock(CMutex& m, bool wait = true) : m_mutex(m), m_locked(m.lock(wait)) {}
  ~CMutexLock() {
    if (m_locked) m_mutex.release();
  }
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;
  bool locked() const { return m_locked; }

 private:
  CMutex& m_mutex;
  bool m_locked;
};

#endif  // QUARN_COMMON_MUTEX_H
