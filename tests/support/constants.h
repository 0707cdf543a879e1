// Values the black-box tests share: the host name they give a sandbox, the
// package's fixed log and export paths, and the shape of a log line's time
// stamp.
#ifndef QUARN_TESTS_CONSTANTS_H
#define QUARN_TESTS_CONSTANTS_H

namespace quarntest {

/// The host name "uname -n" prints in a sandbox (Sandbox::setHostName).
inline constexpr char kHost[] = "host-a";
/// The package's export directory and its two log files (fixed paths).
inline constexpr char kExport[] = "/var/log/velta/quarn/export";
inline constexpr char kRouteLog[] = "/var/log/velta/quarn/log/route.log";
inline constexpr char kErrLog[] = "/var/log/velta/quarn/log/err.log";
/// A log line's time stamp ("2026/12/12 10:00:00") as a regular expression.
inline constexpr char kLogTime[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

}  // namespace quarntest

#endif  // QUARN_TESTS_CONSTANTS_H
