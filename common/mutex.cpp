#include "mutex.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {
union SemArg {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};
}  // namespace

CMutex::CMutex(const char* path, int initValue, bool removeOnDestroy)
    : m_path(path ? strdup(path) : nullptr),
      m_key(0),
      m_semId(-1),
      m_initValue(initValue < 0 ? 0 : initValue),
      m_removeOnDestroy(removeOnDestroy) {}

CMutex::~CMutex() {
  if (m_removeOnDestroy) remove(false, 10);
  free(m_path);
}

namespace {

bool statSem(int id, struct semid_ds& ds) {
  SemArg arg;
  arg.buf = &ds;
  return semctl(id, 0, IPC_STAT, arg) == 0;
}

// Gives the semaphore `value` through semop, so that sem_otime marks it as
// initialised. No SEM_UNDO: the value stays when this process ends.
bool giveValue(int id, int value) {
  struct sembuf op;
  op.sem_num = 0;
  op.sem_op = static_cast<short>(value);
  op.sem_flg = IPC_NOWAIT;  // with value 0 a wait-for-zero that succeeds at once
  return semop(id, &op, 1) == 0;
}

void napMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool CMutex::init(int key) {
  if (key == 0) {
    key_t k = m_path ? ftok(m_path, 83) : static_cast<key_t>(-1);
    if (k == static_cast<key_t>(-1)) {
      m_key = 0;
      return false;
    }
    m_key = k;
  } else {
    m_key = key;
  }
  int id = semget(m_key, 1, IPC_CREAT | IPC_EXCL | 0600);
  if (id >= 0) {
    m_semId = id;
    if (giveValue(m_semId, m_initValue)) return true;
    m_semId = -1;
    return false;
  }
  if (errno == EEXIST) {
    m_semId = semget(m_key, 1, 0);
    if (m_semId >= 0 && acceptExisting()) return true;
    m_semId = -1;
    return false;
  }
  m_semId = -1;
  return false;
}

// Checks the semaphore just attached to: ours, and initialised (or
// recovered when its creator never gave it its value).
bool CMutex::acceptExisting() {
  struct semid_ds ds;
  if (!statSem(m_semId, ds)) return false;
  const uid_t me = geteuid();
  if (ds.sem_perm.uid != me || ds.sem_perm.cuid != me || (ds.sem_perm.mode & 0777) != 0600 ||
      ds.sem_nsems != 1) {
    errno = EACCES;
    return false;
  }
  // A creator sets the value right after creating it: wait for that a while.
  for (unsigned waited = 0; ds.sem_otime == 0 && waited < kInitGraceMs; waited += 10) {
    napMs(10);
    if (!statSem(m_semId, ds)) return false;
  }
  if (ds.sem_otime != 0) return true;
  // Its creator died before giving it its value: give it now, then mark it
  // with a semop that leaves the value as it is. Looked at once more first,
  // so that of several late comers the first one does it.
  if (!statSem(m_semId, ds)) return false;
  if (ds.sem_otime != 0) return true;
  SemArg arg;
  arg.val = m_initValue;
  if (semctl(m_semId, 0, SETVAL, arg) != 0) return false;
  if (m_initValue > 0) {
    struct sembuf ops[2] = {{0, -1, IPC_NOWAIT}, {0, 1, 0}};
    return semop(m_semId, ops, 2) == 0 || errno == EAGAIN;  // EAGAIN: already taken, so marked
  }
  return giveValue(m_semId, 0);
}

bool CMutex::lock(bool wait) {
  if (m_semId < 0) return false;
  struct sembuf op;
  op.sem_num = 0;
  op.sem_op = -1;
  op.sem_flg = static_cast<short>(SEM_UNDO | (wait && m_waitMs > 0 ? 0 : IPC_NOWAIT));
  if (!wait || m_waitMs == 0) return semop(m_semId, &op, 1) == 0;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long spent =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    long long left = static_cast<long long>(m_waitMs) - spent;
    if (left <= 0) {
      errno = EAGAIN;
      return false;
    }
    struct timespec limit = {static_cast<time_t>(left / 1000),
                             static_cast<long>((left % 1000) * 1000000)};
    if (semtimedop(m_semId, &op, 1, &limit) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool CMutex::release() {
  if (m_semId < 0) return false;
  struct sembuf op;
  op.sem_num = 0;
  op.sem_op = 1;
  op.sem_flg = SEM_UNDO;
  return semop(m_semId, &op, 1) == 0;
}

bool CMutex::remove(bool waitForWaiters, unsigned seconds) {
  if (m_semId < 0) return false;
  if (waitForWaiters && semctl(m_semId, 0, GETNCNT) > 0) sleep(seconds);
  if (semctl(m_semId, 0, IPC_RMID) != 0) return false;
  m_semId = -1;
  return true;
}
