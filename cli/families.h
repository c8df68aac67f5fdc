// The command families that make up the tree of `zov`; each file attaches its
// commands to the root. Handlers that are not part of this build are
// NotAvailable (cli/app.h).
//
// Giving a command its handler: write `void RunMerge(Invocation& inv)` in the
// command's own file (cli/merge.cpp, declared in cli/merge.h), include that
// header in the family file and put `.run = RunMerge` in place of
// `.run = NotAvailable` in the command's record. The handler reads its flags
// by the names of the record (inv.String("lang")), prints its results and
// throws zov::Error on failure, or ExitStatus for another exit code.
#pragma once

#include "cli/command.h"

namespace zov::cli {

void AddSetupCommands(Command& root);      // init, doctor, hook, bridge, update, code, do, telemetry, version, config, bug, connect, bench
void AddSnapshotCommands(Command& root);   // capture, snap, snapshot, changeset, import, list, dump, graph, completion
void AddQueryCommands(Command& root);      // analyze, query, test, blame, stats, checkpoint
void AddHistoryCommands(Command& root);    // diff, status, log
void AddWorkspaceCommands(Command& root);  // ws, integrate, merge, resolve, checkout, ref, tag, pick, cherry-pick, rebase, bisect, shadow, prune, purge
void AddSyncCommands(Command& root);       // remote, org, auth, usage, push, fetch, pull, clone, remote-log, ui, live
void AddReviewCommands(Command& root);     // review, gate, findings, intent, contract
void AddSessionCommands(Command& root);    // spawn, despawn, run, ship, watch, verify, prime, log ingest, review-commit, autofix
void AddCICommands(Command& root);         // ci, modules, shadow run

}  // namespace zov::cli
