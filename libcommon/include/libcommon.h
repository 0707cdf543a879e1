/* The tool support library of the procedural tools: child processes,
 * descriptor I/O, logs, message catalogue, assertion report, string vectors,
 * text, path and time functions. Link quarn_libcommon. */
#ifndef QUARN_LIBCOMMON_H
#define QUARN_LIBCOMMON_H

#include "libcommon/assertion.h"
#include "libcommon/io.h"
#include "libcommon/log.h"
#include "libcommon/msg.h"
#include "libcommon/path.h"
#include "libcommon/proc.h"
#include "libcommon/text.h"
#include "libcommon/timefn.h"
#include "libcommon/vec.h"

#endif
