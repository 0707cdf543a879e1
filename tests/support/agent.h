// The stand-in agent as black-box tests see it inside a Sandbox: where it
// keeps its settings, its journal of every exchange and its inbox (what the
// support centre received), and readers of the last two.
#ifndef QUARN_TESTS_AGENT_H
#define QUARN_TESTS_AGENT_H

#include <string>
#include <vector>

#include "kvacom_standin.h"
#include "sandbox.h"

namespace quarntest {

/// Fixed paths (inside a sandbox) of the agent's settings file, inbox and journal.
inline constexpr char kAgentConf[] = KVA_STANDIN_SETTINGS;
inline constexpr char kInbox[] = KVA_STANDIN_SPOOL "/" KVA_STANDIN_INBOX;
inline constexpr char kJournal[] = KVA_STANDIN_SPOOL "/" KVA_STANDIN_JOURNAL;

/// Names in the agent's inbox, sorted.
inline std::vector<std::string> agentInbox(const Sandbox& sb) { return listDir(sb.path(kInbox)); }
/// The content of a file the agent delivered, by its name in the inbox.
inline std::string agentReceived(const Sandbox& sb, const std::string& name) {
  return sb.readFile(std::string(kInbox) + "/" + name);
}
/// The lines of the agent's journal.
inline std::vector<std::string> agentJournal(const Sandbox& sb) {
  return splitLines(sb.readFile(kJournal));
}

}  // namespace quarntest

#endif  // QUARN_TESTS_AGENT_H
