// CMutex: an inter-process lock on one System V semaphore.
//
// Several programs of the package (and several runs of one program) serialise
// work such as writing one log file by locking the semaphore keyed on a path
// (ftok with the character 'S'). SEM_UNDO gives the count back when a process
// dies while holding the lock. Operations report through their results and log
// nothing. One object is not meant to be shared between threads.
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

  /// Creates (value = initial count) or attaches to the semaphore. With key 0
  /// the key is ftok(path, 'S'); false when that or semget fails.
  bool init(int key);
  /// Takes the lock; with wait false fails at once when it is taken.
  bool lock(bool wait);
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
