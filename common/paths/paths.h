// Fixed system paths of the suite, in one place.
//
// Every program of the suite, class-based or procedural, takes the fixed paths
// it uses (installation, logs, OS files, the agent library, /tmp) from here.
// In an ordinary build `sysPath` returns its argument unchanged, so the
// installed programs use exactly these paths. A build configured with
// QUARN_TESTING prefixes each path with the value of the environment variable
// QUARN_TEST_ROOT when that is set, so a test can lay out a whole installation
// under a sandbox root of its own and run the real programs against it.
//
// Thread-safety: all functions may be called from any thread; the root is read
// from the environment once.
#ifndef QUARN_COMMON_PATHS_H
#define QUARN_COMMON_PATHS_H

#include <stddef.h>

#ifdef __cplusplus
#include <string>

namespace quarn {
namespace paths {

// Installation.
inline constexpr const char kPrefix[] = "/opt/velta/quarn";
inline constexpr const char kBinDir[] = "/opt/velta/quarn/bin";
inline constexpr const char kLibDir[] = "/opt/velta/quarn/lib";
inline constexpr const char kLocaleDir[] = "/opt/velta/quarn/lib/locale";
inline constexpr const char kConfFile[] = "/opt/velta/quarn/etc/quarn.conf";
inline constexpr const char kQuarnccProgram[] = "/opt/velta/quarn/bin/quarncc";
inline constexpr const char kQuarncsProgram[] = "/opt/velta/quarn/bin/quarncs";
inline constexpr const char kQuarnicsProgram[] = "/opt/velta/quarn/bin/quarnics";
inline constexpr const char kScsendScript[] = "/opt/velta/quarn/bin/scsend.sh";
inline constexpr const char kScsendLibScript[] = "/opt/velta/quarn/bin/scsend_lib.sh";

// Logs and the agent plug-in's export directory.
inline constexpr const char kLogDir[] = "/var/log/velta/quarn/log";
inline constexpr const char kRouteLog[] = "/var/log/velta/quarn/log/route.log";
inline constexpr const char kErrLog[] = "/var/log/velta/quarn/log/err.log";
/// quarnics' log when neither QUARN_LOG nor its caller names one.
inline constexpr const char kQuarnicsDefaultLog[] = "/var/opt/VADOzuvazor/log/msg_action.log";
inline constexpr const char kExportDir[] = "/var/log/velta/quarn/export";
// The masking tool and its map (originals and their masks, root's only).
inline constexpr const char kQvmaskProgram[] = "/opt/velta/quarn/bin/qvmask";
inline constexpr const char kMaskMap[] = "/var/log/velta/quarn/mask/map";

// Message catalogues of the translation domain "quarn".
inline constexpr const char kSystemLocaleDir[] = "/usr/share/locale";

// The remote-messaging agent (installed separately).
inline constexpr const char kKvaLibDir[] = "/opt/KDRWkva/lib";
inline constexpr const char kKvaLibrary[] = "/opt/KDRWkva/lib/libkvacom.so";

// Temporary files.
inline constexpr const char kTmpDir[] = "/tmp";

// Defaults of the package configuration's SaveArea and SaveCore ("$HOSTNAME$"
// is replaced by the host name), and where the save-core directory is looked
// up, and the programs whose running is checked.
inline constexpr const char kDefaultSaveArea[] = "/var/crash/$HOSTNAME$/velta/quarn_sa";
inline constexpr const char kDefaultSaveCore[] = "/var/crash/$HOSTNAME$";
inline constexpr const char kSysetupScript[] = "/etc/init.d/sysetup";
inline constexpr const char kSavecoreScript[] = "/etc/rc2.d/S75KDRWsavecore";
inline constexpr const char kSavecoreProgram[] = "/bin/savecore";
inline constexpr const char kSysgrabProgram[] = "/opt/KDRWgrab/bin/sysgrab";

// Operating-system release files. Read under the sandbox root in a testing
// build, but named unchanged to the package database ("rpm -qf", quarncc and
// rep_send): the database records the real path, never the sandbox's.
inline constexpr const char kRedhatRelease[] = "/etc/redhat-release";
inline constexpr const char kIssueFile[] = "/etc/issue";

// The partition manager of rep_send's blade path (installed separately).
inline constexpr const char kMadmConf[] = "/etc/opt/KDRWmadm/tovan.cnf";
inline constexpr const char kHostnameHme0[] = "/etc/hostname.hme0";
inline constexpr const char kMadmExport[] = "/var/opt/KDRWmadm/export";
inline constexpr const char kEvpostProgram[] = "/usr/sbin/KDRWmadm/evpost";

// The places qvclean deletes in besides the working directory (each ends
// with "/" so that only what is below it matches).
inline constexpr const char kCleanRootTmp[] = "/tmp/";
inline constexpr const char kCleanRootVarTmp[] = "/var/tmp/";
inline constexpr const char kCleanRootExplorer[] = "/opt/SUNWexplo/output/";

/// Returns where the fixed absolute path `fixedPath` really is: the path
/// itself, or (test builds only) the path under QUARN_TEST_ROOT.
std::string sysPath(const std::string& fixedPath);

/// The sandbox root ("" in an ordinary build or when QUARN_TEST_ROOT is unset).
const std::string& sysRoot();

}  // namespace paths
}  // namespace quarn

extern "C" {
#endif

/// C form for the procedural tools: writes the real location of `fixedPath`
/// into `buf` (size `size`, always terminated when size > 0). Returns `buf`,
/// or NULL when the result does not fit (then `buf` holds "").
char* quarnSysPath(const char* fixedPath, char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif  // QUARN_COMMON_PATHS_H
