#pragma once

// The keeper of one agent's process tree (Linux).
//
// A process group or a session is no fence: a child that double-forks into
// a session of its own, or that also clears its environment (`env -i setsid
// …`), leaves both, and a host killed outright used to leave such children
// running in the worktree.  So each agent runs under a keeper of its own: the
// host's own program started again in its keeper role (kKeeperVariable set
// to the host's identifier, the agent's command line as its arguments),
// which becomes a child subreaper (PR_SET_CHILD_SUBREAPER) and starts the
// agent as its child.  Every process the agent starts stays the keeper's
// descendant whatever it does (an orphan is re-parented to the keeper, not
// to init), so the tree listed from the keeper is the whole set of the run's
// processes and cannot be escaped.  The keeper
//
//   - ends every descendant left when the agent program exits, and exits
//     with the agent's status (its exit code, or the same signal);
//   - ends every descendant and dies by SIGKILL when asked (kKillRequest:
//     what a SIGKILL to the agent's root becomes, see AgentProcess);
//   - ends every descendant when the host dies (its parent-death signal), so
//     a killed host leaves nothing running;
//   - lets SIGTERM and the like pass (the agent, in the keeper's process
//     group, receives them through the group).
//
// It runs before main of a program whose other parts never start, and uses
// system calls only.

#include <csignal>

namespace orvane::agent {

// The signal that asks a keeper to end its tree and die by SIGKILL.
inline constexpr int kKillRequest = SIGUSR2;
// Set to the host's identifier for the keeper's start.
inline constexpr const char *kKeeperVariable = "ORVANE_AGENT_KEEPER";

// The program to start as the keeper (the host's own), or none where
// processes are not kept.
const char *keeperProgram();

} // namespace orvane::agent
