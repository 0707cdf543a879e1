/* libquarnplug: the entry points the remote-messaging agent calls.
 *
 * The agent loads "/opt/velta/quarn/lib/libquarnplug.so" and calls
 *
 *   RMG_GetSInfo    when it wants the current software configuration: the
 *                   collector quarncc writes it into the export directory
 *                   "/var/log/velta/quarn/export" and the path of the finished
 *                   file is handed back;
 *   RMG_SendSOrder  when it passes an order or a change of connection status:
 *                   some orders start the sending script
 *                   "/opt/velta/quarn/bin/scsend_lib.sh" in the background.
 *
 * These two functions are all the library exports. Neither logs nor prints;
 * they report only through their results. Both may be called from several
 * threads of the agent at once.
 *
 * The programs they start get standard streams on /dev/null and none of the
 * agent's other descriptors; the sending script runs detached from the agent
 * (its own session, not a child of the agent), so it finishes its work even
 * when the calling thread or the agent ends first.
 */
#ifndef QUARN_PLUGIN_QUARNPLUG_H
#define QUARN_PLUGIN_QUARNPLUG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Results of RMG_GetSInfo and RMG_SendSOrder besides 0. */
#define QUARNPLUG_BUSY 23            /* another collector or a sender is running */
#define QUARNPLUG_FAILED (-1)        /* the program failed or could not be started */
#define QUARNPLUG_NO_HOSTNAME (-622) /* the host name could not be read */
#define QUARNPLUG_UNKNOWN_ORDER (-641)
#define QUARNPLUG_AGENT_ERROR (-652) /* the connection wrapper failed */

/* Orders of RMG_SendSOrder. The last four are also the connection status
 * values of the agent. */
#define QUARNPLUG_ORDER_SEND 20 /* send the configuration if operating */
#define QUARNPLUG_ORDER_NOP1 21
#define QUARNPLUG_ORDER_NOP2 22
#define QUARNPLUG_ORDER_OPERATING 32 /* send the configuration */
#define QUARNPLUG_ORDER_MAINTENANCE 0x10000
#define QUARNPLUG_ORDER_STOPPED 0x20000
#define QUARNPLUG_ORDER_MAINTENANCE_STOPPED 0x30000

/* Size of a path buffer that every answer of RMG_GetSInfo fits: the export
 * directory (27 bytes), the longest host name read (511 bytes), "/swconf_",
 * ".new" and the terminating NUL (13 bytes). */
#define QUARNPLUG_PATH_MAX (27 + 511 + 13)

/* Collects the software configuration.
 *
 * `first` and `third`, when not null, are set to the empty string (one byte
 * is written to each). When `path` is null nothing else happens and 0 is
 * returned. Otherwise quarncc runs on the export directory and the call waits
 * for it:
 *   0      `path` holds the path of the finished file
 *          "/var/log/velta/quarn/export/swconf_HOST.new" (HOST: the first
 *          line of "uname -n"), which holds the whole configuration;
 *   23     another collector or a sender (quarncs) is running, or another
 *          thread of the caller is in RMG_GetSInfo: nothing was collected;
 *   -1     the collector failed, could not be started, or left no file;
 *   -622   the host name could not be read.
 * `path` is written only on 0, with strlen(export directory) + strlen(HOST) +
 * 13 bytes at most, never more than QUARNPLUG_PATH_MAX: the caller's buffer
 * must hold QUARNPLUG_PATH_MAX bytes. (In a test build with QUARN_TEST_ROOT
 * set, the export directory lies under that root, whose length adds to both.) */
int RMG_GetSInfo(char* first, char* path, char* third);

/* Handles an order of the agent; `request` is not read.
 *   20             asks the agent for its status; when it is operating,
 *                  starts the sending script in the background: 0 when the
 *                  script was started or the agent is not operating, -1 when
 *                  the script could not be started, -652 when the connection
 *                  wrapper failed;
 *   32             starts the sending script without asking the agent: 0 or -1;
 *   21, 22, 0x10000, 0x20000, 0x30000
 *                  nothing: 0;
 *   anything else  nothing: -641.
 * The call returns as soon as the script has been started; it does not wait
 * for the script. */
int RMG_SendSOrder(const void* request, int order);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_PLUGIN_QUARNPLUG_H */
