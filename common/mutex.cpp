#include "mutex.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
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
    SemArg arg;
    arg.val = m_initValue;
    return semctl(m_semId, 0, SETVAL, arg) == 0;
  }
  if (errno == EEXIST) {
    m_semId = semget(m_key, 1, 0);
    return m_semId >= 0;
  }
  m_semId = -1;
  return false;
}

bool CMutex::lock(bool wait) {
  if (m_semId < 0) return false;
  struct sembuf op;
  op.sem_num = 0;
  op.sem_op = -1;
  op.sem_flg = static_cast<short>(SEM_UNDO | (wait ? 0 : IPC_NOWAIT));
  for (;;) {
    if (semop(m_semId, &op, 1) == 0) return true;
    if (errno != EINTR || !wait) return false;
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
